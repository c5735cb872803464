#include "TQAssetDB.h"

#include "TQHash.h"
#include "TQResourceFile.h"

#include "support/TQTestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// The fixture folder holds the asset.db that tools/assetdb writes at build
// time from tests/fixtures/assetdb/sample.txt.
void loadSample()
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/assetdb");
    TQAssetDB::init();
}

// Hand-made file images for the damaged cases: a string block and then raw
// 32-bit words, so each case shows exactly which count or offset is wrong.
std::vector<char> image(const std::string& block, std::initializer_list<uint32_t> words)
{
    std::vector<char> out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back((char)(v >> (8 * i)));
    };
    put((uint32_t)block.size());
    out.insert(out.end(), block.begin(), block.end());
    for (uint32_t w : words) put(w);
    return out;
}

void overrideDB(std::vector<char> bytes)
{
    TQResourceFile::override("/asset.db", bytes.data(), (int)bytes.size());
}

} // namespace

TEST(AssetDB, LooksUpTheWrittenFile)
{
    loadSample();
    struct {
        const char* asset;
        const char* key;
        const char* value;  // null: not found
    } cases[] = {
        {"/audio/music.ogg", "stream", "1"},
        {"/audio/music.ogg", "type", "sound"},
        {"/audio/click.wav", "stream", "0"},   // same key twice in a record: later wins
        {"/logo/main.scene", "type", "layout"}, // later record for the same asset wins
        {"x", "y", "from-x"},                  // same XOR hash, told apart by text
        {"y", "x", "from-y"},
        {"/empty.txt", "note", ""},
        {"/eq.txt", "expr", "a=b"},
        {"/Audio/music.ogg", "stream", nullptr},  // case-sensitive paths
        {"/audio/music.ogg", "Stream", nullptr},  // and keys
        {"audio/music.ogg", "stream", nullptr},
        {"/audio/music.ogg", "missing", nullptr},
        {"/nothing", "type", nullptr},
        {"", "", nullptr},
    };
    ASSERT_EQ(TQHash::fnv1_cstr("x") ^ TQHash::fnv1_cstr("y"), TQHash::fnv1_cstr("y") ^ TQHash::fnv1_cstr("x"));
    for (const auto& c : cases) {
        const char* got = TQAssetDB::get(c.asset, c.key);
        if (c.value)
            EXPECT_STREQ(got, c.value) << c.asset << " " << c.key;
        else
            EXPECT_EQ(got, nullptr) << c.asset << " " << c.key << " gave " << got;
    }
    EXPECT_STREQ(TQAssetDB::getType("/audio/click.wav"), "sound");
    EXPECT_EQ(TQAssetDB::getType("/eq.txt"), nullptr);
}

TEST(AssetDB, EmptyFileGivesEmptyTableAndInitReplacesTheOldOne)
{
    loadSample();
    ASSERT_NE(TQAssetDB::get("/audio/music.ogg", "stream"), nullptr);
    overrideDB(image("", {0}));
    TQAssetDB::init();
    EXPECT_EQ(TQAssetDB::get("/audio/music.ogg", "stream"), nullptr);
    EXPECT_EQ(TQAssetDB::get("", ""), nullptr);
}

TEST(AssetDB, TheTableOutlivesTheOverrideItWasReadFrom)
{
    TQResourceFile::setAssetFolder("/nonexistent");
    overrideDB(image(std::string("/a\0k\0v\0", 7), {1, 0, 1, 3, 5}));
    TQAssetDB::init();
    std::vector<char> other(64, 'Z');
    overrideDB(other);  // another length: the old block is freed
    EXPECT_STREQ(TQAssetDB::get("/a", "k"), "v");
}

TEST(AssetDB, MissingFileRaisesTheReadersError)
{
    TQResourceFile::setAssetFolder("/nonexistent");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAssetDB::init()), "TQResourceFile File not found: '/nonexistent//asset.db'");
}

// A damaged file is refused at start-up with a clear error, before it is read
// out of bounds, and leaves no half-filled table behind.
TEST(AssetDB, CorruptOrTruncatedFilesRaise)
{
    const std::string strings("/a\0k\0v\0", 7);  // offsets 0, 3, 5
    struct {
        const char* what;
        std::vector<char> bytes;
        const char* error;
    } cases[] = {
        {"no block size", {}, "/asset.db: truncated data (need 4 bytes at offset 0 of 0)"},
        {"block longer than the file", {5, 0, 0, 0, 'a', 'b'}, "/asset.db: truncated data (need 5 bytes at offset 4 of 6)"},
        {"no asset count", image(strings, {}), "/asset.db: truncated data (need 4 bytes at offset 11 of 11)"},
        {"asset count beyond the file", image(strings, {0x40000000u}),
         "/asset.db: count 1073741824 of 8-byte records exceeds the 0 bytes left"},
        {"pair count beyond the file", image(strings, {1, 0, 2, 3, 5}),
         "/asset.db: count 2 of 8-byte records exceeds the 8 bytes left"},
        {"second record cut short", image(strings, {2, 0, 0, 0, 1}),
         "/asset.db: count 1 of 8-byte records exceeds the 0 bytes left"},
        {"asset offset outside", image(strings, {1, 7, 0}),
         "/asset.db: no string at offset 7 of the 7-byte string block"},
        {"key offset outside", image(strings, {1, 0, 1, 0xffffffffu, 5}),
         "/asset.db: no string at offset 4294967295 of the 7-byte string block"},
        {"value offset outside", image(strings, {1, 0, 1, 3, 9}),
         "/asset.db: no string at offset 9 of the 7-byte string block"},
        {"unterminated last string", image(std::string("/a\0kv", 5), {1, 0, 1, 3, 0}),
         "/asset.db: no string at offset 3 of the 5-byte string block"},
        {"offset into an empty block", image("", {1, 0, 0}),
         "/asset.db: no string at offset 0 of the 0-byte string block"},
    };
    for (const auto& c : cases) {
        loadSample();
        overrideDB(c.bytes);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQAssetDB::init()), c.error) << c.what;
        EXPECT_EQ(TQAssetDB::get("/audio/music.ogg", "stream"), nullptr) << c.what;
        EXPECT_EQ(TQAssetDB::get("/a", "k"), nullptr) << c.what;
        TQResourceFile::override("/asset.db", nullptr, -1);
    }
}
