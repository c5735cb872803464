#pragma once

// A fresh script world for the tests of the script component: handles, the
// string map, entities with the root camera, the demo asset folder built
// beside the tests (the tqlang and tqeng classes) with the test classes
// served over it, and the VM started by
// TQScript::init with the engine's own host hooks.

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQMessageQueue.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQStringMap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Everything queued for the editor since the last call, oldest first.
inline std::vector<std::string> tqDrainMessages()
{
    std::vector<std::string> out;
    while (const char* text = TQMessageQueue_getMessage()) out.push_back(text);
    return out;
}

// The test classes of tests/tqvm/scripts/test/script, read from the build
// and served to the engine's class reader as the editor's overrides of their
// asset paths.
inline void tqServeTestScripts()
{
    std::filesystem::path dir = std::filesystem::path(TQ_BINARY_DIR) / "tests/tqvm/scripts/test/script";
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::string name = "scripts/test/script/" + file.path().filename().string();
        TQResourceFile::override(name.c_str(), bytes.data(), (int)bytes.size());
    }
}

class TQScriptWorldTest : public testing::Test {
public:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQCamera::init(TQEntity::getRoot());
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        tqServeTestScripts();
        TQScript::init();
        tqDrainMessages();
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQScript::check());
        TQResourceFile::setAssetFolder(nullptr);
    }
};
