// Keeps a chosen set of settings variables in the plugin's own cfg file,
// loaded back through the host shortly after start and rewritten on changes.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "pluginsdk/cvar.h"
#include "pluginsdk/cvarmanager.h"
#include "pluginsdk/game.h"
#include "pluginsdk/plugin.h"

struct StoredEntry {
  std::string value;
  std::string description;
};

class PersistentStorage {
 public:
  // plugin's cvars and game must be set; the storage keeps no reference to
  // the plugin itself. With autoLoad the host loads the file 0.1 s later.
  PersistentStorage(BakkesMod::Plugin::BakkesModPlugin* plugin, const std::string& storageName,
                    bool autoWrite, bool autoLoad);
  ~PersistentStorage();
  PersistentStorage(const PersistentStorage&) = delete;
  PersistentStorage& operator=(const PersistentStorage&) = delete;

  // Registers through the host with the arguments unchanged, stores the
  // variable if the host returned a live handle, and returns that handle.
  CVarWrapper RegisterStoredCvar(const std::string& name, const std::string& defaultValue,
                                 const std::string& description, bool searchable, bool hasMin, float min,
                                 bool hasMax, float max, bool saveToCfg);
  void AddCVar(const std::string& name);

 private:
  void WriteStorageFile();
  void LoadStorageFile();
  void OnStoredCvarChanged();
  void OnWriteConfigCommand();
  static std::filesystem::path GetStorageFilePath(const std::shared_ptr<GameWrapper>& game,
                                                  const std::string& storageName);

  std::shared_ptr<CVarManagerWrapper> cvars;
  std::filesystem::path storageFile;
  bool autoWrite;
  bool loaded = false;
  std::map<std::string, StoredEntry> entries;
  // Until a scheduled load has run, entries hold defaults rather than the
  // player's saved values; writing them then would wipe the saved file.
  bool awaitsLoad;
  // Set at a failed write and cleared by a successful one, so a run of
  // failures (a dragged slider over a read-only file) logs one line.
  bool writeFailing = false;
  // Owns nothing. The host keeps the notifier, the timer and the change
  // hooks after this storage is gone (a second load hook replaces it while
  // the module stays loaded); they hold a weak reference to this and do
  // nothing once it has expired.
  std::shared_ptr<PersistentStorage> alive;
};
