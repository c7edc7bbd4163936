// The types of a comparison's rows in one contiguous list. The document and row dependency
// discoveries visit the rows of one type at a time, a dozen times per call; scanning this list
// instead of the rows touches only the rows of the type asked for.
#pragma once

#include <span>
#include <vector>

#include "model/comparison_row.h"

namespace wrenfold {

class RowTypes {
public:
    explicit RowTypes(std::span<const ComparisonRow> rows) : rows_(rows) {
        types_.reserve(rows.size());
        for (const ComparisonRow& row : rows) {
            types_.push_back(row.metadata_type());
        }
    }

    // The rows of `type`, in list order.
    template <class Visit> void each_row_of(MetadataType type, Visit&& visit) const {
        for (std::size_t i = 0; i < types_.size(); ++i) {
            if (types_[i] == type) {
                visit(rows_[i]);
            }
        }
    }

    // The rows of any of the types, in list order.
    template <class Visit>
    void each_row_of_any(std::span<const MetadataType> types, Visit&& visit) const {
        for (std::size_t i = 0; i < types_.size(); ++i) {
            for (const MetadataType type : types) {
                if (types_[i] == type) {
                    visit(rows_[i]);
                    break;
                }
            }
        }
    }

    // The rows whose type passes `test`, in list order.
    template <class Test, class Visit> void each_row_where(Test&& test, Visit&& visit) const {
        for (std::size_t i = 0; i < types_.size(); ++i) {
            if (test(types_[i])) {
                visit(rows_[i]);
            }
        }
    }

private:
    std::span<const ComparisonRow> rows_;
    std::vector<MetadataType> types_;
};

} // namespace wrenfold
