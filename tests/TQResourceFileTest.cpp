/*
 * Drives the resource reader against real files in a temporary asset folder and against in-memory
 * overrides that take the place of files. The asset folder and the override list are static state
 * of the reader class, so the fixture sets the folder before a test and resets it afterwards,
 * while overrides are registered by the tests themselves. Failures are checked through the raised
 * error text, mostly followed by a read or lookup which shows that the failed call left position
 * or data as they were.
 */
#include "TQResourceFile.h"

#include "support/TQTestSupport.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An asset folder of its own per test, with a few small files.
class ResourceFile : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function early, and gtest then skips the test body but still
    // runs TearDown.
    void SetUp() override
    {
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/tqres-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_folder = m_root + "/assets";
        std::filesystem::create_directories(m_folder + "/sub/dir");
        // Sixteen bytes in four groups: 1 to 4 in order, four 0xff, 0x12345678 with its lowest
        // byte first, then "tail". The tests below rely on these offsets (0, 4, 8, 12).
        write("/data.bin", std::string("\x01\x02\x03\x04\xff\xff\xff\xff\x78\x56\x34\x12tail", 16));
        write("/sub/four.bin", "abcd");
        TQResourceFile::setAssetFolder(m_folder.c_str());
    }
    void TearDown() override
    {
        TQResourceFile::setAssetFolder(nullptr);
        std::filesystem::remove_all(m_root);
    }
    // The name is appended to the folder as it stands, so it needs its leading slash, and "/../x"
    // lands beside the folder. Parent directories are not created.
    void write(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_folder + name, std::ios::binary) << bytes;
    }

    std::string m_root;    // holds the asset folder and a file beside it
    std::string m_folder;
};

// Takes the length explicitly because the data has no terminator to stop at.
std::string bytesOf(const void* p, int n)
{
    return std::string((const char*)p, (size_t)n);
}

} // namespace

// ------------------------------------------------------------------- files

TEST_F(ResourceFile, ReadsFileInOrder)
{
    // The position runs 0, 2 after the read, 4 after the skip, 8 and 12 after the two integers,
    // and the map takes the last four bytes up to 16.
    TQResourceFile f("/data.bin", TQResourceFile::MEASURE);
    EXPECT_EQ(f.getLength(), 16);
    EXPECT_FALSE(f.isOverridden());
    char two[2];
    f.read(two, 2);
    EXPECT_EQ(bytesOf(two, 2), "\x01\x02");
    f.skip(2);
    EXPECT_EQ(f.readU32(), 0xffffffffu);
    EXPECT_EQ(f.readI32(), 0x12345678);
    EXPECT_EQ(bytesOf(f.map(4), 4), "tail");

    // Without flag 1 the length is not measured; flag 2 keeps only it.
    EXPECT_EQ(TQResourceFile("/data.bin", 0).getLength(), 0);
    EXPECT_EQ(TQResourceFile("/data.bin", TQResourceFile::MEASURE | TQResourceFile::CLOSE).getLength(), 16);
    EXPECT_EQ(TQResourceFile("/data.bin", TQResourceFile::CLOSE).getLength(), 0);
}

TEST_F(ResourceFile, AllFourFFBytesAreMinusOneSignedAndMaxUnsigned)
{
    TQResourceFile f("/data.bin", 0);
    f.skip(4);
    EXPECT_EQ(f.readI32(), -1);
    // A second reader is needed because the first has already moved past the four bytes.
    TQResourceFile g("/data.bin", 0);
    g.skip(4);
    EXPECT_EQ(g.readU32(), 4294967295u);
}

TEST_F(ResourceFile, MapOnAFileReplacesItsBlock)
{
    // The reader owns the mapped block, so the first pointer is compared before the second map
    // call and must not be used after it.
    TQResourceFile f("/data.bin", 0);
    void* first = f.map(4);
    EXPECT_EQ(bytesOf(first, 4), "\x01\x02\x03\x04");
    void* second = f.map(4);  // the first block is freed (ASan checks the leak)
    EXPECT_EQ(bytesOf(second, 4), "\xff\xff\xff\xff");
    f.unmap();
    // Repeating unmap with no block left must do nothing.
    f.unmap();
}

// A short file must not hand the loader bytes it never read.
TEST_F(ResourceFile, ReadsPastTheEndOfAFileRaiseAndKeepThePosition)
{
    // Each operation asks for more than the four-byte file still holds. Most fail at offset 0;
    // readU32 fails at offset 1, where three bytes remain for a four-byte value.
    struct Case {
        const char* what;
        int consumed;  // bytes read before the failing call
        void (*op)(TQResourceFile&);
    } cases[] = {
        {"read", 0, [](TQResourceFile& f) { char b[8]; f.read(b, 5); }},
        {"readU32", 1, [](TQResourceFile& f) { f.skip(1); f.readU32(); }},
        {"skip", 0, [](TQResourceFile& f) { f.skip(5); }},
        {"map", 0, [](TQResourceFile& f) { f.map(5); }},
        {"map huge", 0, [](TQResourceFile& f) { f.map(INT_MAX); }},
    };
    for (const Case& c : cases) {
        TQResourceFile f("/sub/four.bin", 0);
        std::string err = TQ_NATIVE_ERROR_TEXT(c.op(f));
        // Searching backwards from position 0 makes this a prefix test, as the rest of the message
        // is left open. The double slash arises because folder and name are joined with "/" and
        // the name brings its own.
        EXPECT_EQ(err.rfind("TQResourceFile Exceeded file size: '" + m_folder + "//sub/four.bin'", 0), 0u)
            << c.what << ": " << err;
        // The position is unchanged: what the file does hold is still there.
        char last[1];
        // Moves to offset 3 whatever was consumed: 3 - 0 from the start, or 3 - 1 = 2 more after
        // the one skipped byte. Had the failing call moved the position, this would raise or the
        // byte would not be 'd'.
        f.skip(3 - c.consumed);
        f.read(last, 1);
        EXPECT_EQ(last[0], 'd') << c.what;
    }
    TQResourceFile f("/sub/four.bin", 0);
    // The null buffer is never to be touched, because the negative count is refused first.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(f.read(nullptr, -1)),
              "TQResourceFile invalid read of -1 bytes: '" + m_folder + "//sub/four.bin'");
    TQResourceFile closed("/sub/four.bin", TQResourceFile::CLOSE);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(closed.readU32()),
              "TQResourceFile read after close: '" + m_folder + "//sub/four.bin'");
}

TEST_F(ResourceFile, MissingFilesAndPathsThatLeaveTheFolderAreNotFound)
{
    // Inside the folder ".." is fine.
    EXPECT_EQ(TQResourceFile("/sub/dir/../four.bin", TQResourceFile::MEASURE).getLength(), 4);
    // The leading slash is optional for files on disk, and "." components are accepted.
    EXPECT_EQ(TQResourceFile("sub/./four.bin", TQResourceFile::MEASURE).getLength(), 4);

    // This file has to exist, otherwise the refusals below would prove just that it is missing.
    write("/../outside.bin", "secret");  // beside the asset folder, inside m_root
    // Special files are no assets: opening a FIFO must not wait for a
    // writer, and a device would read for ever (the alarm ends a hang).
    ASSERT_EQ(mkfifo((m_folder + "/fifo.tqclass").c_str(), 0644), 0);
    // A link with an ordinary asset name whose target is an endless device.
    ASSERT_EQ(symlink("/dev/zero", (m_folder + "/zero.tqclass").c_str()), 0);
    alarm(20);
    // Covers an absent file, paths that climb above the folder (two levels down and three up, for
    // example), directories, and the two special files. All give the same message as a missing
    // file.
    const char* refused[] = {"/missing.bin", "/../outside.bin", "/sub/../../outside.bin", "../outside.bin",
                             "/sub/dir/../../..//outside.bin", "/sub", "/", "/fifo.tqclass", "/zero.tqclass"};
    for (const char* name : refused)
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQResourceFile(name, TQResourceFile::MEASURE)),
                  "TQResourceFile File not found: '" + m_folder + "/" + name + "'")
            << name;
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);

    // A path longer than the buffer is refused whole, never cut to a prefix.
    std::string longName = "/sub/four.bin" + std::string(3000, '/');
    std::string err = TQ_NATIVE_ERROR_TEXT(TQResourceFile(longName.c_str(), 0));
    EXPECT_EQ(err.rfind("TQResourceFile File not found: '" + m_folder + "//sub/four.bin///", 0), 0u) << err;

    TQResourceFile::setAssetFolder(nullptr);
    // With no folder set, the joined path is just "/" followed by the name.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQResourceFile("/data.bin", 0)), "TQResourceFile File not found: '//data.bin'");
}

// Lengths are measured in 64 bits: a file past the int that getLength hands
// out is refused by name, never read as a negative size or as its first
// bytes once the length wraps (sparse files, so nothing is written).
TEST_F(ResourceFile, FilesLongerThanAnIntAreRefusedWhenMeasured)
{
    // Squeezed into 32 bits, 3000000000 would become -1294967296, and 4 GiB + 52 would become a
    // believable 52, so a check for negative sizes alone would miss the second.
    const struct {
        const char* name;
        int64_t size;
    } cases[] = {{"/3gb.bin", 3000000000LL}, {"/4gib-and-52.bin", (4LL << 30) + 52}};
    for (const auto& c : cases) {
        std::string path = m_folder + c.name;
        write(c.name, "");
        // Extends the empty file to the wanted size without writing data.
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQResourceFile(c.name, TQResourceFile::MEASURE)),
                  "TQResourceFile file too large: '" + m_folder + "/" + c.name + "' (" + std::to_string(c.size) +
                      " bytes, at most 2147483647)");
    }
    write("/largest.bin", "");
    ASSERT_EQ(truncate((m_folder + "/largest.bin").c_str(), INT_MAX), 0);
    // INT_MAX itself is the largest length accepted.
    EXPECT_EQ(TQResourceFile("/largest.bin", TQResourceFile::MEASURE | TQResourceFile::CLOSE).getLength(), INT_MAX);
}

// --------------------------------------------------------------- overrides

TEST_F(ResourceFile, OverrideIsReadByTheExactNameOnly)
{
    char data[] = "OVERRIDE";
    TQResourceFile::override("/data.bin", data, 8);
    data[0] = 'X';  // the list keeps its own copy

    TQResourceFile f("/data.bin", TQResourceFile::CLOSE);  // flags do not apply to overrides
    EXPECT_TRUE(f.isOverridden());
    // The length is the override's 8, not the 16 of the file with the same name on disk.
    EXPECT_EQ(f.getLength(), 8);
    EXPECT_EQ(bytesOf(f.map(2), 2), "OV");
    // The previous map took bytes 0 and 1, so this one must point straight into the override's
    // block at offset 2.
    EXPECT_EQ(f.map(2), TQResourceFile::findOverride("/data.bin")->data + 2) << "map must not copy";
    char rest[4];
    f.read(rest, 4);
    EXPECT_EQ(bytesOf(rest, 4), "RIDE");

    // Without the leading slash the name misses the override and reaches the file on disk,
    // although both names lead to the same file there.
    TQResourceFile plain("data.bin", TQResourceFile::MEASURE);
    EXPECT_FALSE(plain.isOverridden());
    EXPECT_EQ(plain.getLength(), 16);

    // An override needs no file on disk.
    TQResourceFile::override("/only/in/memory", data, 3);
    EXPECT_EQ(TQResourceFile("/only/in/memory", 0).getLength(), 3);
}

TEST_F(ResourceFile, ReadingPastTheEndOfAnOverrideRaisesAndKeepsThePosition)
{
    char data[] = "\xff\xff\xff\xff\x07";
    TQResourceFile::override("/o", data, 5);
    TQResourceFile f("/o", 0);
    // Leaves one byte of five. The next three calls ask for 4, 2 and 2 bytes, and each must leave
    // the position at 4 for the last map to find the 7.
    EXPECT_EQ(f.readI32(), -1);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(f.readU32()), "Exceeded memory file size.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(f.skip(2)), "Exceeded memory file size.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(f.map(2)), "Exceeded memory file size.");
    EXPECT_EQ(*(char*)f.map(1), '\x07');
    // Skipping nothing at the very end is allowed.
    f.skip(0);
}

TEST_F(ResourceFile, AnOpenReaderFollowsAReplacedOverride)
{
    char longer[] = "0123456789", shorter[] = "abc";
    TQResourceFile::override("/o", longer, 10);
    TQResourceFile f("/o", 0);
    f.skip(2);
    TQResourceFile::override("/o", shorter, 3);  // the old block is freed
    // The reader keeps its position of 2 but is now measured against the new length of 3: two more
    // bytes would reach 4, while one byte still fits and is the 'c'.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(f.skip(2)), "Exceeded memory file size.");
    EXPECT_EQ(*(char*)f.map(1), 'c');
}

TEST_F(ResourceFile, OverrideReplacesInPlaceOrByANewBlockAndRemoves)
{
    char a[] = "aaaa", b[] = "bbbb", c[] = "cc";
    TQResourceFile::override("/x", a, 4);
    // Kept to compare addresses. It stays valid across the next call, which has the same length,
    // but must not be used once the length changes.
    char* block = TQResourceFile::findOverride("/x")->data;
    TQResourceFile::override("/x", b, 4);
    ASSERT_EQ(TQResourceFile::findOverride("/x")->data, block) << "same length: copied over the old block";
    EXPECT_EQ(bytesOf(block, 4), "bbbb");
    TQResourceFile::override("/x", c, 2);
    EXPECT_EQ(TQResourceFile::findOverride("/x")->length, 2);
    EXPECT_EQ(bytesOf(TQResourceFile::findOverride("/x")->data, 2), "cc");

    testing::internal::CaptureStdout();
    // Null data with length -1 is the request to remove an override. The captured output must hold
    // a single line, since just the first of these three calls finds an entry.
    TQResourceFile::override("/x", nullptr, -1);
    TQResourceFile::override("/x", nullptr, -1);  // nothing left: nothing happens
    TQResourceFile::override("/never", nullptr, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQResourceFile::override /x CLEARED\n");
    EXPECT_EQ(TQResourceFile::findOverride("/x"), nullptr);

    // Other negative lengths, or bytes promised from no data, are refused.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQResourceFile::override("/x", a, -2)), "TQResourceFile::override Invalid Arguments");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQResourceFile::override("/x", nullptr, 4)),
              "TQResourceFile::override Invalid Arguments");
    EXPECT_EQ(TQResourceFile::findOverride("/x"), nullptr);
}

TEST_F(ResourceFile, RemovingOneOverrideKeepsTheOthers)
{
    char d[] = "123";
    // The entries share one source buffer and are told apart by their lengths 1, 2 and 3.
    TQResourceFile::override("/a", d, 1);
    TQResourceFile::override("/b", d, 2);
    TQResourceFile::override("/c", d, 3);
    testing::internal::CaptureStdout();
    // Removes the middle entry, so that a slip in closing the gap would show in a neighbour.
    TQResourceFile::override("/b", nullptr, -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(TQResourceFile::findOverride("/a")->length, 1);
    EXPECT_EQ(TQResourceFile::findOverride("/b"), nullptr);
    EXPECT_EQ(TQResourceFile::findOverride("/c")->length, 3);
}

TEST_F(ResourceFile, OverrideRangeTakesOnlyTheRangeAndRefusesBadRanges)
{
    char base[] = "0123456789";
    TQResourceFile::override("/r", base, 10);
    char image[] = "ABCDEFGHIJ";
    // The offset applies to source and target alike: image bytes 2 to 4, "CDE", replace "234" in
    // the block, giving "01CDE56789".
    TQResourceFile::overrideRange("/r", image, 2, 3);
    EXPECT_EQ(bytesOf(TQResourceFile::findOverride("/r")->data, 10), "01CDE56789");
    TQResourceFile::overrideRange("/r", image, 0, 10);  // the whole block is a valid range
    EXPECT_EQ(bytesOf(TQResourceFile::findOverride("/r")->data, 10), "ABCDEFGHIJ");
    // An empty range at the very end is valid, even with no source data.
    TQResourceFile::overrideRange("/r", nullptr, 10, 0);

    TQResourceFile::override("/r", base, 10);
    // Ranges past the end, negative values, and names without an override, where "r" lacks the
    // slash. With INT_MAX, offset plus length does not fit an int, so a bounds check on a plain
    // int sum could not be relied on to refuse these.
    struct {
        const char* name;
        int offset, length;
    } refused[] = {
        {"/r", 0, 11},        {"/r", -1, 2},      {"/r", 10, 1},     {"/r", 2, -1},
        {"/r", INT_MAX, 1},   {"/r", 1, INT_MAX}, {"/r", INT_MAX, INT_MAX}, {"/none", 0, 1},
        {"r", 0, 1},
    };
    for (const auto& c : refused)
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQResourceFile::overrideRange(c.name, image, c.offset, c.length)),
                  "TQResourceFile::overrideRange Invalid Arguments")
            << c.name << " " << c.offset << " " << c.length;
    EXPECT_EQ(bytesOf(TQResourceFile::findOverride("/r")->data, 10), "0123456789") << "a refused patch changes nothing";
}
