#pragma once

// The texture tests' world: the GL window, handles, the string map and the
// texture pool, and an asset folder of the test's own under the build tree
// whose texture files the tests write through the texture writer (tools/).

#include "support/TQGLTestSupport.h"
#include "support/TQTestSupport.h"

#include "TQ3DTexture.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "TQTextureWriter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The texture file a writer source describes; a failing test when the source
// has a mistake.
inline std::vector<uint8_t> tqTextureBytes(const std::string& source)
{
    std::vector<uint8_t> bytes;
    std::string error;
    if (!tqtex::write(source, &bytes, &error)) ADD_FAILURE() << "texture source: " << error;
    return bytes;
}

class TQTextureTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        if (HasFatalFailure()) return;
        TQHandle::init();
        TQStringMap::init();
        TQ3DTexture::init();
        const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(t->test_suite_name()) + "." + t->name();
        for (char& c : name)
            if (c == '/') c = '_';
        m_dir = std::filesystem::path(TQ_BINARY_DIR) / "tests" / "textures" / name;
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        TQResourceFile::setAssetFolder(m_dir.c_str());
    }
    void TearDown() override
    {
        EXPECT_EQ(TQ3DTexture::check(), nullptr);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }

    // Writes the texture file of `source` at the asset path ("/a.png").
    void writeTexture(const std::string& path, const std::string& source)
    {
        std::vector<uint8_t> bytes = tqTextureBytes(source);
        std::ofstream out(m_dir.string() + path, std::ios::binary | std::ios::trunc);
        out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    // The editor's in-memory copy of the path.
    void overrideTexture(const std::string& path, const std::string& source)
    {
        std::vector<uint8_t> bytes = tqTextureBytes(source);
        TQResourceFile::override(path.c_str(), (char*)bytes.data(), (int)bytes.size());
    }

    static TQ3DTextureImp& record(TQHandle h) { return TQ3DTexture::s_entries[*h]; }
    static bool alive(TQHandle h) { return h.isValid(); }

    std::filesystem::path m_dir;
};

// A small 2D RGBA texture source of one colour.
inline std::string tqSolidSource(int width, int height, const char* texel, int flags = 0x28)
{
    return "flags " + std::to_string(flags) + "\nwidth " + std::to_string(width) + "\nheight " +
           std::to_string(height) + "\nimage " + std::to_string(width) + " " + std::to_string(height) + " fill " +
           texel + "\n";
}
