/*
 * Builds a small world with one permanent and one ordinary entity, runs one engine update to see
 * each stage take effect, then swaps scenes and checks what is left under the root.
 */
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEngine.h"
#include "TQInput.h"
#include "TQTimeline.h"
#include "support/TQAudioTestSupport.h"
#include "support/TQWorldTestSupport.h"

namespace {

// Loads nothing, so whatever the root lists after the swap survived the clearing.
void noScene(const char*) {}

// The frame driver runs the world's stages in its update and clears the
// scene on a switch.
TEST(WorldFrame, UpdateSettlesTheWorldAndASwapClearsTheRoot)
{
    TQEngine_configure(640, 480, 0, ".");
    TQEngine_setSceneLoader(noScene);
    tqWorldInit();
    TQTimeline::init();
    TQCamera::init(TQEntity::getRoot());
    tqAudioInit();
    TQHandle kept = TQEntity::create(TQEntity::getRoot());
    // Only this entity is marked to outlive the swap; e and its components are not.
    TQEntity(kept).setPermanent(true);
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle camera = TQCamera::create(e);
    TQHandle timeline = TQTimeline::create(e);
    TQCollider::init();
    TQHandle collider = TQCollider::create(e);
    TQInput::init();
    TQInput::keyEvent('a', 1);

    TQEngine_update(0.01);
    // The event passed 1, but the state reads 2 once the update has run.
    EXPECT_EQ(2, TQInput::getKeyState('a'));
    EXPECT_EQ(2, *e);
    EXPECT_EQ(0, TQEntity::s_counts[1]);
    EXPECT_TRUE(TQCamera(camera).imp()->updated);
    EXPECT_EQ(nullptr, TQEntity::check());

    TQEngine_swap("/next.scene");
    // Checks wait for four updates, so the test does not fix which one clears the scene.
    for (int i = 0; i < 4; ++i) TQEngine_update(0.01);
    EXPECT_FALSE(e.isValid());
    EXPECT_FALSE(camera.isValid());
    EXPECT_FALSE(timeline.isValid());
    EXPECT_FALSE(collider.isValid());
    // The root camera is never updated, so it stays listed (and serving).
    EXPECT_EQ((std::vector<TQHandle>{TQCamera::s_entries[0].pair.self, kept}), tqListOf(TQEntity::getRoot()));
    EXPECT_EQ(1, TQCamera::s_count);
    EXPECT_EQ(0, TQTimeline::s_count);
    EXPECT_EQ(0, TQCollider::s_count);
    TQEngine_setSceneLoader(nullptr);
}

} // namespace
