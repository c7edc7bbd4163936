#include "deployment/deploy_item.h"

namespace wrenfold {

bool deploy_item_eq(const DeployItem& a, const DeployItem& b) {
    return a == b;
}

} // namespace wrenfold
