#pragma once

// A fresh font world: handles, the string map, the font pool (without the
// atlas, which needs GL), the style pool, and the font fixture folder (DejaVu
// Sans and the styles of tests/fixtures/fonts, written at build time) as the
// asset folder.

#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"

#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define TQ_FONT_FIXTURES TQ_BINARY_DIR "/fixtures/fonts"

// The bytes of a fixture file.
inline std::vector<char> tqFontFixture(const std::string& name)
{
    std::ifstream in(std::string(TQ_FONT_FIXTURES "/") + name, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

class TQFontWorldTest : public testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQResourceFile::setAssetFolder(TQ_FONT_FIXTURES);
        TQFont::initFaces();
        TQFontStyle::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQFont::check());
        EXPECT_EQ(nullptr, TQFontStyle::check());
        EXPECT_EQ(nullptr, TQHandle::check());
        TQResourceFile::setAssetFolder(nullptr);
    }

    // Serves a fixture's bytes under another asset name.
    static void serve(const char* name, const char* fixture)
    {
        std::vector<char> bytes = tqFontFixture(fixture);
        ASSERT_FALSE(bytes.empty()) << fixture;
        TQResourceFile::override(name, bytes.data(), (int)bytes.size());
    }
};
