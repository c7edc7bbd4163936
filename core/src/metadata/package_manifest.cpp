#include "metadata/package_manifest.h"

#include <map>
#include <set>

#include "domain/shared_operations.h"

namespace wrenfold {

std::string write_package_manifest(std::string_view api_version,
                                   const ComponentSelection& selection) {
    std::map<std::string, std::set<std::string>> groups;
    for (const auto& [type, names] : selection) {
        std::set<std::string>& group = groups[std::string(manifest_type_name_of(type))];
        group.insert(names.begin(), names.end());
    }
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
    for (const auto& [name, members] : groups) {
        text += "    <types>\n";
        for (const std::string& member : members) {
            text += "        <members>" + escape_xml_text(member) + "</members>\n";
        }
        text += "        <name>" + escape_xml_text(name) + "</name>\n";
        text += "    </types>\n";
    }
    text += "    <version>" + escape_xml_text(api_version) + "</version>\n";
    text += "</Package>\n";
    return text;
}

} // namespace wrenfold
