// Save keys come from scripts, save files from disk. This runs fuzzed keys
// (any bytes, any length) and contents through save, load, exists and
// remove in a scratch asset folder: a key raises exactly when it is not 1 to
// 255 letters, digits and underscores (or empty); what a save wrote loads
// back byte for byte; a file of any content loads whole; and the folder
// never holds anything but "<key>.save" files.

#include "TQEngineState.h"
#include "TQPersistence.h"
#include "fuzz/TQFuzzScriptWorld.h"
#include "tqvm/TQNativeError.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string s_folder;

void fail(const char* what, const std::string& key)
{
    fprintf(stderr, "fuzz_persistence: %s (key of %zu bytes)\n", what, key.size());
    abort();
}

void setUp()
{
    tqFuzzStartScripts(TQ_FUZZ_ASSET_FOLDER);
    char tmpl[] = "/tmp/tqfuzzsave-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    s_folder = tmpl;
    TQEngineState_setAssetPath(s_folder.c_str());
}

bool validKey(const std::string& key)
{
    // Past 250 bytes the key's file name would not fit the file system.
    if (key.size() > 250 || key.find('\0') != std::string::npos) return false;
    for (char c : key)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

// The bytes of the byte array load made (its whole storage).
std::string loaded(const std::string& key, bool* found)
{
    tqvm::Box array, data;
    TQPersistence::load(key.c_str(), &array);
    *found = array.u32 != 0;
    if (!*found) return "";
    tqvm::Array view;
    if (tqvm::VM::getField("tqlang.ByteArray", "m_data", array, &data) || tqvm::VM::getArray(data, &view))
        fail("load gave no byte array", key);
    return std::string((const char*)view.data, (size_t)view.length);
}

void checkFolder(const std::string& key)
{
    DIR* dir = opendir(s_folder.c_str());
    if (!dir) fail("scratch folder gone", key);
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".save") != 0 ||
            !validKey(name.substr(0, name.size() - 5)))
            fail("a file other than a save in the folder", key);
        unlink((s_folder + "/" + name).c_str());
    }
    closedir(dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 2) return 0;
    // The first byte splits the rest into key and content.
    size_t keyLength = data[0] % 64 == 63 ? 256 + data[1] : data[0] % 64;
    const char* rest = (const char*)data + 2;
    size_t restSize = size - 2;
    std::string key;
    if (keyLength > restSize) key.assign(rest, restSize);
    else key.assign(rest, keyLength);
    std::string content(rest + key.size(), restSize - key.size());
    const std::string cKey = key.c_str(); // what a C caller passes
    const bool valid = validKey(cKey);

    bool raised = false;
    try {
        if (!TQPersistence::saveBytes(cKey.c_str(), (const uint8_t*)content.data(), content.size()))
            fail("a save of a valid key failed", cKey);
        bool found = false;
        if (!TQPersistence::exists(cKey.c_str())) fail("a save does not exist", cKey);
        if (loaded(cKey, &found) != content || !found) fail("a save did not load back", cKey);
        // A file written by anyone: the same bytes once more, any length.
        FILE* f = fopen((s_folder + "/" + cKey + ".save").c_str(), "wb");
        if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f)) abort();
        if (loaded(cKey, &found) != content) fail("a file did not load whole", cKey);
        TQPersistence::remove(cKey.c_str());
        if (TQPersistence::exists(cKey.c_str())) fail("a removed save exists", cKey);
        if (loaded(cKey, &found), found) fail("a removed save loads", cKey);
    } catch (const tqvm::NativeError& e) {
        raised = true;
        if (valid) fail(e.message, cKey);
        if (!strstr(e.message, "Invalid key '")) fail(e.message, cKey);
    }
    if (!valid && !raised) fail("an invalid key was taken", cKey);
    checkFolder(cKey);
    return 0;
}
