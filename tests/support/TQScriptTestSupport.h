#pragma once

// A fresh script world for the tests of the script component: handles, the
// string map, entities with the root camera, the demo asset folder built
// beside the tests (the tqlang and tqeng classes), and the VM started by
// TQScript::init with the engine's own host hooks.

#include "TQCamera.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQMessageQueue.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQStringMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Everything queued for the editor since the last call, oldest first.
inline std::vector<std::string> tqDrainMessages()
{
    std::vector<std::string> out;
    while (const char* text = TQMessageQueue_getMessage()) out.push_back(text);
    return out;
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
        TQScript::init();
        tqDrainMessages();
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQScript::check());
        TQResourceFile::setAssetFolder(nullptr);
    }
};
