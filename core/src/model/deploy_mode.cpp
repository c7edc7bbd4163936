/*
 * Converts deploy modes to and from their wire words through the kDeployModeWords table.
 */
#include "model/deploy_mode.h"

namespace wrenfold {

std::string_view deploy_mode_wire_name(DeployMode mode) {
    return kDeployModeWords.word(mode);
}

std::optional<DeployMode> deploy_mode_from_wire(std::string_view text) {
    return kDeployModeWords.parse(text);
}

} // namespace wrenfold
