/*
 * Tests loading, caching, reloading and refusing light asset files, using fixtures written by the
 * build. Each test copies fixtures into a temporary asset folder and loads them by asset path. The
 * handle table, string map and asset table are set up anew each time, so slot counts can be
 * compared with fixed numbers. After every test the tables' own consistency checks must pass.
 */
#include "lpv/TQLPVAsset.h"

#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using ::testing::HasSubstr;

namespace {

const std::string kFixtures = TQ_BINARY_DIR "/fixtures/lpv";

// Handles, the string map and the asset table as new, over an asset folder
// of its own into which tests copy the written fixtures.
class TQLPVAssetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array.
        char tmpl[] = "/tmp/tqlpv-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_folder = tmpl;
        TQResourceFile::setAssetFolder(m_folder.c_str());
        TQHandle::init();
        TQStringMap::init();
        TQLPVAsset::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(TQLPVAsset::check(), nullptr);
        EXPECT_EQ(TQHandle::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
        std::filesystem::remove_all(m_folder);
    }
    // Puts the written fixture `fixture` (relative to build/fixtures/lpv) at
    // asset path `name`.
    void place(const std::string& fixture, const std::string& name)
    {
        // The folder and name are joined as they are, so name must begin with a slash.
        std::filesystem::copy_file(kFixtures + "/" + fixture, m_folder + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Slots in use, counting one that is taken even when no asset is loaded: an empty table gives
    // 1 and one asset gives 2.
    static int used() { return TQLPVAsset::s_slots.used; }

    std::string m_folder;
};

} // namespace

TEST_F(TQLPVAssetTest, LoadReadsTheFileAndIsCachedByPath)
{
    EXPECT_EQ(TQLPVAsset::load(""), TQHandle::null);
    EXPECT_EQ(TQLPVAsset::load("none"), TQHandle::null);
    place("cells.lpv", "/cells.lpv");

    TQHandle h = TQLPVAsset::load("/cells.lpv");
    ASSERT_NE(h, TQHandle::null);
    EXPECT_EQ(h.getType(), TQHandle::TYPE_LPV_ASSET);
    EXPECT_EQ(TQLPVAsset::load("/cells.lpv"), h);
    EXPECT_EQ(used(), 2);

    TQLPVAsset a(h);
    EXPECT_EQ(a.getOrigin().x, -1.75f);
    EXPECT_EQ(a.getOrigin().y, -1.75f);
    EXPECT_EQ(a.getOrigin().z, -1.75f);
    EXPECT_EQ(a.getScale(), 0.5f);
    ASSERT_EQ(a.getCount(), 4);
    const TQLPVEntry* e = a.getEntries();
    EXPECT_EQ(e[0].x, 1);
    EXPECT_EQ(e[0].y, 2);
    EXPECT_EQ(e[0].z, 3);
    EXPECT_EQ(e[0].r, 10);
    EXPECT_EQ(e[0].g, 20);
    EXPECT_EQ(e[0].b, 30);
    EXPECT_EQ(e[0].direction(), 0);
    EXPECT_TRUE(e[0].inject());
    EXPECT_EQ(e[1].direction(), 1);
    EXPECT_EQ(e[2].x, 127);
    EXPECT_EQ(e[2].direction(), 4);
    EXPECT_FALSE(e[2].inject());
    // 128 is the first value a signed byte could not hold, so coordinates must be read as
    // unsigned.
    EXPECT_EQ(e[3].x, 128);

    place("empty.lpv", "/empty.lpv");
    TQLPVAsset empty(TQLPVAsset::load("/empty.lpv"));
    EXPECT_EQ(empty.getCount(), 0);
    EXPECT_EQ(empty.getEntries(), nullptr);

    TQLPVAsset(h).unsafeDelete();
    // Three slots were in use; the empty asset and the slot that is always taken remain.
    EXPECT_EQ(used(), 2);
    EXPECT_FALSE(h.isValid());
}

TEST_F(TQLPVAssetTest, DamagedFilesAreRefusedAndTakeNoSlot)
{
    struct Case {
        const char* fixture;
        const char* error;
    } cases[] = {
        {"bad/magic.lpv", "Invalid version of the LPVAsset.  0"},
        {"bad/version1.lpv", "Invalid version of the LPVAsset.  1"},
        {"bad/cut_magic.lpv", "truncated data"},
        {"bad/count_over.lpv", "entry count 3 does not fit the 20 bytes after the header"},
        {"bad/count_negative.lpv", "entry count -1 does not fit"},
        {"bad/count_huge.lpv", "entry count 429496730 does not fit"},
        {"bad/direction6.lpv", "entry 1 faces direction 6, beyond 0 to 5"},
        {"bad/direction7.lpv", "entry 0 faces direction 7"},
        {"bad/cut_header.lpv", "truncated data"},
        {"bad/cut_entry.lpv", "entry count 2 does not fit the 17 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        place(c.fixture, "/bad.lpv");
        EXPECT_THAT(TQ_NATIVE_ERROR_TEXT(TQLPVAsset::load("/bad.lpv")), HasSubstr(c.error));
        EXPECT_EQ(used(), 1);
        // An entry for the path may remain, but it must hold the null handle. Each case reuses
        // this path, and a cached result would keep the next file from being read.
        TQStringMap::Entry* cached = TQStringMap::fetch("/bad.lpv", false);
        EXPECT_TRUE(!cached || cached->handle == TQHandle::null);
        EXPECT_EQ(TQLPVAsset::check(), nullptr);
    }
    EXPECT_THAT(TQ_NATIVE_ERROR_TEXT(TQLPVAsset::load("/missing.lpv")), HasSubstr("File not found"));
    EXPECT_EQ(used(), 1);
}

TEST_F(TQLPVAssetTest, ReloadKeepsTheHandleAndAFailedReloadChangesNothing)
{
    place("cells.lpv", "/a.lpv");
    TQHandle h = TQLPVAsset::load("/a.lpv");

    place("other.lpv", "/a.lpv");
    // The handle stays the same while the data behind it is replaced, so holders of h see the new
    // file without loading again.
    TQLPVAsset::reloadCallback(h, "/a.lpv");
    EXPECT_TRUE(h.isValid());
    EXPECT_EQ(used(), 2) << "the old record is freed";
    TQLPVAsset a(h);
    EXPECT_EQ(a.getOrigin().x, 1.0f);
    ASSERT_EQ(a.getCount(), 2);
    EXPECT_EQ(a.getEntries()[0].r, 200);
    EXPECT_EQ(a.getEntries()[1].direction(), 5);

    place("bad/direction6.lpv", "/a.lpv");
    // The file is refused before the old record is given up, so the handle still leads to the two
    // entries of the last good load.
    EXPECT_THAT(TQ_NATIVE_ERROR_TEXT(TQLPVAsset::reloadCallback(h, "/a.lpv")), HasSubstr("direction 6"));
    EXPECT_EQ(used(), 2);
    TQLPVAsset same(h);
    EXPECT_EQ(same.getCount(), 2);
    EXPECT_EQ(same.getEntries()[0].r, 200);
}
