// Registries of components by name. Every component a configuration can name
// (solver, preconditioner, smoother, level transfer, ...) is a class derived from
// a factory base; the base's static getFactory() returns the one registry of that
// base instance in the whole process, and createInstance turns a JSON
// configuration into a new component.
//
// createInstance lives here, in the header, so that a module which includes it
// (the Python module, a plug-in) compiles its own copy working on the library's
// registries.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "utils/FactoryFwd.h"
#include "utils/Utils.h"

namespace quarn {

// Whether value nests arrays and objects more than levels deep (a scalar is 0
// deep, an array or object one more than its deepest member). Visits at most
// levels + 1 levels, so the recursion stays bounded whatever the input.
inline bool nestsDeeperThan(const nlohmann::json& value, int levels) {
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  for (const auto& member : value) {
    if (nestsDeeperThan(member, levels - 1)) return true;
  }
  return false;
}

// The error of a configuration nested deeper than kMaxConfigDepth.
inline std::invalid_argument configTooDeep() {
  return std::invalid_argument("configuration nested deeper than " + std::to_string(kMaxConfigDepth) + " levels");
}

// Refuses a configuration nested deeper than kMaxConfigDepth with
// std::invalid_argument naming the bound, before anything walks it whole.
inline void requireConfigDepth(const nlohmann::json& config) {
  if (nestsDeeperThan(config, kMaxConfigDepth)) throw configTooDeep();
}

template <class Base>
class Factory {
 public:
  using Creator = std::function<std::shared_ptr<Base>(const json&)>;

  // One registered entry.
  struct AppInfo {
    std::string baseName;  // the base's class name; begins the creation log line
    std::string name;      // the registered name, equal to the entry's key
    Creator creator;       // makes a new component from its parameter JSON
    json jsonData;         // stays null: no operation reads or writes it
    std::shared_ptr<Base> object;  // stays empty: no operation reads or writes it
  };

  // Registered names in byte-wise order. Readers outside the factory hold `mutex`
  // shared while they walk it.
  std::map<std::string, AppInfo> creators;
  // The configuration member whose value names the component to create.
  const std::string key;
  // Creation reads the registry, registration writes it; a plug-in may be loaded
  // while other threads create components.
  mutable std::shared_mutex mutex;

  // Precondition: key is the base's type key (for example "solver_type").
  explicit Factory(std::string key) : key(std::move(key)) {}

  // Registers creator under name. The first registration of a name wins: a later
  // one is dropped silently, so a plug-in cannot replace a library component.
  // Precondition: none; any creator, even an empty one, is accepted.
  void insertToMap(const std::string& baseName, const std::string& name, Creator creator) {
    std::unique_lock<std::shared_mutex> lock(mutex);
    creators.try_emplace(name, AppInfo{baseName, name, std::move(creator), json(), nullptr});
  }

  // The component named by json[key], made from json[name + "_params"] (null when
  // absent); an empty pointer, after two INFO lines, when no component has that
  // name. Precondition (fatal check): json is an object holding `key`.
  // Throws std::invalid_argument for json nested deeper than kMaxConfigDepth,
  // the JSON type error 302 when json[key] is not a string, and whatever the
  // component raises while reading its parameters.
  std::shared_ptr<Base> createInstance(const json& json) {
    requireConfigDepth(json);
    CHECK(json.contains(key)) << "json " << compact(json) << " not contains key " << key;
    const std::string name = json.at(key).template get<std::string>();
    const AppInfo* entry = getCreator(name);
    if (entry == nullptr) {
      LOG(INFO) << string_printf("createInstance %s failed\n", name.c_str());
      return nullptr;
    }
    const std::string member = name + "_params";
    const nlohmann::json params = json.contains(member) ? json.at(member) : nlohmann::json();
    LOG(INFO) << entry->baseName << "::createInstance: name " << name << ", params " << compact(params) << '\n';
    return entry->creator(params);
  }

  // As createInstance, for callers that cannot go on without the component: an
  // unknown name throws std::invalid_argument naming the type key and the name.
  // Precondition (fatal check): json is an object holding `key`.
  std::shared_ptr<Base> createRequired(const json& json) {
    std::shared_ptr<Base> component = createInstance(json);
    if (!component) {
      throw std::invalid_argument("\"" + key + "\": no component is registered under the name \"" +
                                  json.at(key).template get<std::string>() + "\"");
    }
    return component;
  }

 private:
  // The entry registered under name, or null after an INFO line. Entries are
  // never removed or changed once inserted, and map nodes do not move, so the
  // entry stays valid after the lock is released.
  const AppInfo* getCreator(const std::string& name) const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    const auto it = creators.find(name);
    if (it != creators.end()) return &it->second;
    lock.unlock();
    LOG(INFO) << string_printf("getCreator %s failed\n", name.c_str());
    return nullptr;
  }

  // Compact JSON text for log lines. Invalid UTF-8 in a string is replaced rather
  // than thrown on, so that a log line never changes the outcome of a call.
  static std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
};

}  // namespace quarn
