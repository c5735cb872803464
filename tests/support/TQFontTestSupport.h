#pragma once

// A fresh font world: handles, the string map, the font pool, the style pool,
// and the font fixture folder (DejaVu Sans and the styles of
// tests/fixtures/fonts, written at build time) as the asset folder.
// TQFontWorldTest has no atlas, which needs GL; TQFontAtlasTest opens the GL
// test window and adds the texture pool and the atlas (the full TQFont::init).

#include "TQ3DTexture.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"

#include "support/TQGLTestSupport.h"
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

template <typename Base>
class TQFontWorld : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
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
        Base::TearDown();
    }

    // Serves a fixture's bytes under another asset name.
    static void serve(const char* name, const char* fixture)
    {
        std::vector<char> bytes = tqFontFixture(fixture);
        ASSERT_FALSE(bytes.empty()) << fixture;
        TQResourceFile::override(name, bytes.data(), (int)bytes.size());
    }
};

using TQFontWorldTest = TQFontWorld<testing::Test>;

class TQFontAtlasTest : public TQFontWorld<TQGLTest> {
protected:
    void SetUp() override
    {
        TQFontWorld<TQGLTest>::SetUp();
        if (HasFatalFailure()) return;
        TQ3DTexture::init();
        TQFont::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQ3DTexture::check());
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        TQFontWorld<TQGLTest>::TearDown();
    }
};
