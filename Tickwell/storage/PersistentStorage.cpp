/*
 * Keeps a set of console variables in a cfg file, so their values outlast the session.
 * Registration adds a variable to the entries and hooks its changes; a delayed load then runs the
 * file through the console manager. After that a change, the writeconfig command or destruction
 * rewrites the whole file from the entries. Two flags order this: awaitsLoad blocks writing while
 * a requested load is pending, and loaded enables writing on change.
 */
#include "storage/PersistentStorage.h"

#include <vector>

#include "Tickwell.h"
#include "storage/StorageFile.h"

PersistentStorage::PersistentStorage(BakkesMod::Plugin::BakkesModPlugin* plugin,
                                     const std::string& storageName, bool autoWrite_, bool autoLoad)
    : cvars(plugin->cvars),
      storageFile(GetStorageFilePath(plugin->game, storageName)),
      autoWrite(autoWrite_),
      awaitsLoad(autoLoad),
      alive(this, [](PersistentStorage*) {}) {
  LogLine("PersistentStorage: created and will store the data in {}", tickwell::PathText(storageFile));

  // The token's deleter does nothing, so it owns nothing: locking it tells a callback whether the
  // storage still exists but doesn't prolong its life.
  std::weak_ptr<PersistentStorage> self = alive;
  cvars->registerNotifier(
      "writeconfig",
      [self](std::vector<std::string> /*args*/) {
        if (auto storage = self.lock()) storage->OnWriteConfigCommand();
      },
      "", 0);
  if (autoLoad) {
    // The delay lets the load hook, which registers the settings right after this constructor,
    // finish before the file is applied to them.
    plugin->game->SetTimeout(
        [self](GameWrapper* /*game*/) {
          if (auto storage = self.lock()) storage->LoadStorageFile();
        },
        0.1f);
  }
}

PersistentStorage::~PersistentStorage() {
  // Expire the token first, so callbacks the host still holds do nothing from here on.
  alive.reset();
  // Before a pending load the entries hold values the file has not yet supplied; writing them
  // would overwrite the player's saved settings.
  if (!awaitsLoad) WriteStorageFile();
}

CVarWrapper PersistentStorage::RegisterStoredCvar(const std::string& name, const std::string& defaultValue,
                                                  const std::string& description, bool searchable,
                                                  bool hasMin, float min, bool hasMax, float max,
                                                  bool saveToCfg) {
  CVarWrapper cvar =
      cvars->registerCvar(name, defaultValue, description, searchable, hasMin, min, hasMax, max, saveToCfg);
  if (cvar) {
    AddCVar(name);
  } else {
    LogLine("PersistentStorage: Failed to register the cvar {}", name);
  }
  return cvar;
}

void PersistentStorage::AddCVar(const std::string& name) {
  CVarWrapper cvar = cvars->getCvar(name);
  if (!cvar) {
    LogLine(
        "PersistentStorage: Warning the cvar {} should be registered before adding it to persistent storage",
        name);
    return;
  }
  StoredEntry& entry = entries[name];
  entry.value = cvar.getStringValue();
  entry.description = cvar.getDescription();

  std::weak_ptr<PersistentStorage> self = alive;
  cvar.addOnValueChanged([self](std::string /*oldValue*/, CVarWrapper /*changed*/) {
    if (auto storage = self.lock()) storage->OnStoredCvarChanged();
  });
}

void PersistentStorage::OnStoredCvarChanged() {
  // Changes made while loadCfg runs find loaded still false, so they can't rewrite the file being
  // read. Without a load it stays false, leaving writeconfig and the destructor to write.
  if (autoWrite && loaded) WriteStorageFile();
}

void PersistentStorage::OnWriteConfigCommand() {
  if (awaitsLoad) {
    LogLine("PersistentStorage: writeconfig skipped, the settings in {} are not loaded yet",
            tickwell::PathText(storageFile));
    return;
  }
  WriteStorageFile();
}

void PersistentStorage::LoadStorageFile() {
  LogLine("PersistentStorage: Loading the persistent storage cfg");
  cvars->loadCfg(tickwell::PathText(storageFile));
  loaded = true;
  awaitsLoad = false;
}

// Every write takes each variable as it is now, not as this storage's hooks
// last saw it: a change whose hooks the host did not run (past its limits),
// or whose hook had not run yet when a command queued from an earlier hook
// of that change unloaded the plugin, is written all the same. An entry
// whose variable is gone keeps what it last held.
void PersistentStorage::WriteStorageFile() {
  std::string content;
  for (auto& [name, entry] : entries) {
    if (const CVarWrapper cvar = cvars->getCvar(name)) {
      entry.value = cvar.getStringValue();
      entry.description = cvar.getDescription();
    }
    content += tickwell::FormatStorageLine(name, entry.value, entry.description);
  }

  const tickwell::ReplaceResult result = tickwell::ReplaceFileContents(storageFile, content);
  if (result.ok) {
    writeFailing = false;
  } else if (!writeFailing) {
    // Only the first failure in a row is logged, and a success rearms it: fail, fail, succeed,
    // fail gives two lines.
    writeFailing = true;
    LogLine("PersistentStorage: could not write {}: {}", tickwell::PathText(storageFile), result.reason);
  }
}

std::filesystem::path PersistentStorage::GetStorageFilePath(const std::shared_ptr<GameWrapper>& game,
                                                            const std::string& storageName) {
  // For "tikka" the result is cfg/tikka.cfg under the host's BakkesMod folder.
  const std::filesystem::path fileName(storageName + ".cfg");
  const std::filesystem::path folderName("cfg");
  return game->GetBakkesModPath() / folderName / fileName;
}
