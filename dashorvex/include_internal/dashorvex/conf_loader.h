#ifndef DASHORVEX_CONF_LOADER_H_
#define DASHORVEX_CONF_LOADER_H_

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>

// The per-process configuration file orvex.ini (a JSON object, despite the
// name). The first player loads it through
//   std::call_once(dconf::loaded, [] { dconf::LoadIniFile(); });
// and every later player only reads ini_property and versioninfo. A failed
// load is not retried.
//
// Switches: a switch is true only when its member is the JSON literal true.
// A missing member, or any other value (1, "true", null, an array), is stored
// as false, so every load leaves all three keys in ini_property.
namespace orvex {
namespace dconf {

// Switch name to value; filled by LoadIniProperty.
extern std::map<std::string, bool> ini_property;
// The "version" member; empty when not loaded or absent.
extern std::string versioninfo;
// Guards the single load per process.
extern std::once_flag loaded;

// Locates, reads and parses the file and applies it; true when a document
// was parsed. Applies nothing on failure.
bool LoadIniFile();
// Applies a parsed document: version, media framework, switches.
void LoadIniProperty(const Json::Value& root);
// Takes the version text from a parsed document.
void LoadVersionInfo(const Json::Value& root);

}  // namespace dconf
}  // namespace orvex

#endif  // DASHORVEX_CONF_LOADER_H_
