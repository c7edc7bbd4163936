// Why an edit of a compared component's document was refused or failed. The workflow answers it
// to "workflow/setComponentBody"; the server sends its text and picks the error code by case.
#pragma once

#include <cstdint>
#include <string>

namespace wrenfold {

struct ComponentEditError {
    enum class Kind : std::uint8_t {
        NotInComparison = 0,
        NotWholeDocument = 1,
        NotDeployable = 2,
        TooLong = 3,
        UnsafePath = 4,
        NothingToReplace = 5,
        SessionClosed = 6,
        Failure = 7,
        NotWellFormed = 8,
    };

    Kind kind = Kind::Failure;
    // The limit for TooLong, the component for NothingToReplace, the whole text for Failure, the
    // fault for NotWellFormed.
    std::string detail;

    // The sentence shown to the user.
    std::string text() const;
};

} // namespace wrenfold
