// Fuzzes the XML pull reader: it must end every input with an event stream whose spans tile the
// input, or with an error, never loop, and never read outside the buffer.
#include "metadata/document_reader.h"
#include "metadata/xml_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Walks the reader's events and checks that they tile the input. Each event begins where the
// previous one ended, and the first begins after the three-byte leading mark when the input starts
// with it.
void read_events(std::string_view input) {
    using wrenfold::xml::XmlEventKind;
    wrenfold::xml::XmlReader reader(input);
    std::size_t expected_begin = input.starts_with("\xef\xbb\xbf") ? 3 : 0;
    std::string decoded;
    // One event for the whole reading, as the hot readers do: every field must be set anew.
    wrenfold::xml::XmlEvent event;
    while (true) {
        // After a failure, the error offset must lie within the input, and a further call must
        // also yield nothing, so a failed reader stays failed.
        if (!reader.next(event)) {
            require(reader.error().offset <= input.size());
            require(!reader.next().has_value());
            return;
        }
        require(event.begin == expected_begin);
        require(event.end <= input.size());
        if (event.kind == XmlEventKind::EndOfInput) {
            // The end event is empty and sits exactly at the end of the input; returning here ends
            // the walk.
            require(event.begin == input.size() && event.end == input.size());
            return;
        }
        require(event.end > event.begin); // every other event consumes input
        const char* first = input.data() + event.begin;
        const char* last = input.data() + event.end;
        // Non-empty content must be a view into the input within this event's own span, never a
        // copy or a read beyond it.
        require(event.content.empty() || (event.content.data() >= first &&
                                          event.content.data() + event.content.size() <= last));
        if (event.is_tag()) {
            require(!event.name.empty());
            const std::string_view local = event.local_name();
            require(local.size() <= event.name.size());
            if (event.kind != XmlEventKind::EndTag) {
                // The attribute cursor is only built for start-like tags. It is drained to the end
                // so every attribute is parsed, and any bad offset shows as a crash.
                wrenfold::xml::AttributeCursor cursor(event);
                while (cursor.next()) {
                }
            }
        } else {
            // Because the event object is reused, a non-tag event must not keep a name or
            // namespace left over from an earlier tag.
            require(event.name.empty() && event.ns.kind == wrenfold::xml::NamespaceKind::Unbound);
        }
        if (event.kind == XmlEventKind::Reference) {
            // Cleared so each reference decodes from empty; the result only has to finish without
            // crashing.
            decoded.clear();
            (void)wrenfold::xml::decode_reference(event.content, decoded);
        }
        if (event.kind == XmlEventKind::Text) {
            // References and markup come as events of their own, so plain text holds neither
            // character.
            require(event.content.find('<') == std::string_view::npos);
            require(event.content.find('&') == std::string_view::npos);
        }
        expected_begin = event.end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The same bytes then go through whole-text decoding and the two document readers, which need
    // only end without crashing.
    read_events(input);
    std::string decoded;
    (void)wrenfold::xml::decode_text(input, decoded);
    static constexpr std::string_view wanted[] = {"label", "description"};
    (void)wrenfold::read_document_properties(input, "fuzz.xml", "CustomObject",
                                             wrenfold::metadata_api_namespace, wanted);
    (void)wrenfold::read_value_set_name("fuzz.xml", input);
    return 0;
}
