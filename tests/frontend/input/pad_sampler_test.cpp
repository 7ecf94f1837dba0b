// Pad sampling: the stick conversion as a table, and SDL2 virtual game
// controllers (SDL_JoystickAttachVirtualEx, set with SDL_JoystickSetVirtual*)
// sampled into the serial port and read back through its getters; the
// presentation policy's query and answers; the generated word of port 1.
#include "frontend/input/pad_sampler.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "devices/sio.h"
#include "frontend/host_osd.h"
#include "frontend/input/controller_sources.h"
#include "frontend/input/mouse_policy.h"
#include "frontend/input/pad_config.h"
#include "host/controller_policy.h"
#include "host/startup_settings.h"
#include "frontend/input/virtual_pad_fixture.h"

namespace {

TEST(StickToDualShock, Table) {
  struct Row {
    int x, y, deadzone, anti;
    u8 bx, by;
  } rows[] = {
      {3277, 0, 3277, 0, 128, 128},  // on the deadzone's edge: centred
      {0, 0, 0, 0, 128, 128},
      {32767, 0, 3277, 0, 255, 128},
      {-32768, -32768, 3277, 0, 37, 37},  // length clamped, direction kept
      {0, -32768, 3277, 0, 128, 0},
      {-32768, 0, 0, 0, 0, 128},
      {3278, 0, 3277, 8000, 159, 128},  // the first step past the deadzone
      {-3278, 0, 3277, 8000, 96, 128},
      {3278, 0, 3277, 40000, 255, 128},  // anti-deadzone held to 32767
      {3278, 0, 3277, -5, 128, 128},     // and to 0
      {32767, 0, 32767, 0, 128, 128},    // a full deadzone: always centred
      {32767, 0, 32766, 0, 255, 128},
      {300, 0, -5, 0, 129, 128},  // a negative deadzone is none
      {16384, 0, 0, 0, 192, 128},
      {-1, 0, 0, 0, 127, 128},
  };
  for (const Row& r : rows) {
    u8 bx = 1, by = 1;
    psx_stick_to_dualshock(r.x, r.y, r.deadzone, r.anti, &bx, &by);
    EXPECT_EQ(bx, r.bx) << r.x << "," << r.y << " dz " << r.deadzone << " anti " << r.anti;
    EXPECT_EQ(by, r.by) << r.x << "," << r.y << " dz " << r.deadzone << " anti " << r.anti;
  }
  psx_stick_to_dualshock(32767, 0, 0, 0, nullptr, nullptr);  // null outputs are skipped
}

u32 g_answer = 1;
std::vector<DURAroControllerPolicyQuery> g_queries;
u32 policy(const DURAroControllerPolicyQuery* q) {
  g_queries.push_back(*q);
  return g_answer;
}

class PadSampler : public test_support::VirtualPadFixture {
 protected:
  void SetUp() override {
    VirtualPadFixture::SetUp();
    g_queries.clear();
    g_answer = 1;
  }
  static std::vector<u8> sticks(int slot) {
    std::vector<u8> s(4);
    sio_get_pad_sticks(slot, s.data());
    return s;
  }
};

using Bytes = std::vector<u8>;

TEST_F(PadSampler, GamepadSamplesAsATable) {
  constexpr int kLeftX = SDL_CONTROLLER_AXIS_LEFTX, kLeftY = SDL_CONTROLLER_AXIS_LEFTY;
  struct Row {
    s32 mode;
    std::initializer_list<int> buttons;
    std::initializer_list<std::pair<int, s16>> axes;
    u16 word;
    Bytes sticks;
    s32 deadzone = 3277;  // the shared one
    s32 own = 0;          // the player's: 0 the shared one, below 0 none
  } rows[] = {
      {2, {}, {{kLeftX, -32768}}, 0xFF7F, {128, 128, 128, 128}},  // d-pad left through the alias
      // The largest deadzone holds both ends back alike; one step less lets both through.
      {2, {}, {{kLeftX, -32768}}, 0xFFFF, {128, 128, 128, 128}, 32767},
      {2, {}, {{kLeftX, 32767}}, 0xFFFF, {128, 128, 128, 128}, 32767},
      {2, {}, {{kLeftX, -32768}}, 0xFF7F, {128, 128, 128, 128}, 32766},
      {2, {}, {{kLeftX, 32767}}, 0xFFDF, {128, 128, 128, 128}, 32766},
      {1, {}, {{kLeftX, -32768}}, 0xFFFF, {0, 128, 128, 128}},    // the stick itself
      {2, {}, {{kLeftX, -3277}}, 0xFFFF, {128, 128, 128, 128}},   // threshold: strictly beyond
      {2, {}, {{kLeftX, -3278}}, 0xFF7F, {128, 128, 128, 128}},
      {2, {}, {{kLeftY, 32767}}, 0xFFBF, {128, 128, 128, 128}},
      {2, {}, {{SDL_CONTROLLER_AXIS_RIGHTX, 32767}}, 0xFFFF, {128, 128, 128, 128}},  // right stick: no alias
      {1, {0, 11}, {}, 0xBFEF, {128, 128, 128, 128}},                                // cross, d-pad up
      {1, {}, {{SDL_CONTROLLER_AXIS_TRIGGERLEFT, 20000}}, 0xFEFF, {128, 128, 128, 128}},  // triggers press L2
      {1, {6, 4}, {{SDL_CONTROLLER_AXIS_RIGHTY, -32768}}, 0xFFF6, {128, 128, 128, 0}},
      // A player's own 0 %: no deadzone, whatever the shared one is.
      {2, {}, {{kLeftX, -100}}, 0xFF7F, {128, 128, 128, 128}, 16000, kPlayerNoDeadzone},
      {1, {}, {{kLeftX, -16384}}, 0xFFFF, {64, 128, 128, 128}, 16000, kPlayerNoDeadzone},
      {1, {}, {{kLeftX, -16384}}, 0xFFFF, {128, 128, 128, 128}, 16400},
  };
  for (const Row& r : rows) {
    g_players[0].mode = r.mode;
    g_pad_deadzone = r.deadzone;
    g_players[0].deadzone = r.own;
    set(r.buttons, r.axes);
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), r.word) << "mode " << r.mode;
    EXPECT_EQ(sticks(0), r.sticks) << "mode " << r.mode << " word " << std::hex << r.word;
    PsxNetPad pad;
    ASSERT_EQ(capture_pad_slot_exclusive(0, &pad, 0), 1);
    EXPECT_EQ(pad.buttons, r.word);
    EXPECT_EQ(pad.analog, r.mode == 1);
    EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), r.sticks);
  }
}

TEST_F(PadSampler, AStickDirectionWithTwoSourcesMakesTheStickDigital) {
  apply_sources_to_map("ls_up", "lefty-, dpup");
  struct Row {
    std::initializer_list<int> buttons;
    std::initializer_list<std::pair<int, s16>> axes;
    Bytes sticks;
  } rows[] = {
      {{}, {{SDL_CONTROLLER_AXIS_LEFTY, -20000}}, {128, 0, 128, 128}},
      {{11}, {}, {128, 0, 128, 128}},
      {{}, {{SDL_CONTROLLER_AXIS_LEFTX, 20000}}, {255, 128, 128, 128}},
      {{}, {{SDL_CONTROLLER_AXIS_LEFTX, 1000}}, {128, 128, 128, 128}},
      {{}, {{SDL_CONTROLLER_AXIS_LEFTX, 16000}, {SDL_CONTROLLER_AXIS_RIGHTX, 32767}}, {255, 128, 255, 128}},
  };
  for (const Row& r : rows) {
    set(r.buttons, r.axes);
    u8 out[4];
    pad_sticks_for(g_players[0], 1, out);
    EXPECT_EQ(Bytes(out, out + 4), r.sticks);
  }
}

TEST_F(PadSampler, PolicyQueryAndAnswers) {
  ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
  set({13}, {{SDL_CONTROLLER_AXIS_LEFTX, 20000}});
  struct Row {
    s32 mode;
    u32 answer;
    u8 analog;
    const char* err;
  } rows[] = {
      {1, 1, 1, ""},
      {1, 2, 0, ""},
      {2, 1, 1, ""},
      {1, 3, 1, "trelvan: mod controller policy returned invalid mode 3 (player 1)\n"},  // keeps the mode
      {2, 0, 0, "trelvan: mod controller policy returned invalid mode 0 (player 1)\n"},
  };
  for (const Row& r : rows) {
    g_players[0].mode = r.mode;
    g_answer = r.answer;
    g_queries.clear();
    PsxNetPad pad;
    testing::internal::CaptureStderr();
    ASSERT_EQ(pad_ext_capture_local(nullptr, 0, &pad, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
    EXPECT_EQ(pad.analog, r.analog) << r.answer;
    ASSERT_EQ(g_queries.size(), 1u);
    const DURAroControllerPolicyQuery& q = g_queries[0];
    EXPECT_EQ(q.struct_size, 48u);
    EXPECT_EQ(q.player, 1u);
    EXPECT_EQ(q.slot, 0u);
    EXPECT_EQ(q.presented_mode, r.mode == 2 ? 2u : 1u);
    EXPECT_EQ(q.presented_mode_again, q.presented_mode);
    EXPECT_EQ(q.left_stick_moved, 1u);
    EXPECT_EQ(q.dpad_active, 1u);
    EXPECT_EQ(q.buttons, 0xFF7Fu);  // the analog word: the stick presses nothing
    EXPECT_EQ(q.sticks[0], 200u);   // sticks sampled even for a digital slot with a policy
    EXPECT_EQ(pad.sticks[0], r.analog ? 200 : 128);
  }
  set({});
  g_queries.clear();
  PsxNetPad pad;
  pad_ext_capture_local(nullptr, 0, &pad, 0);
  ASSERT_EQ(g_queries.size(), 1u);
  EXPECT_EQ(g_queries[0].left_stick_moved, 0u);
  EXPECT_EQ(g_queries[0].dpad_active, 0u);
}

TEST_F(PadSampler, OnePlayerNeverWritesPortTwo) {
  g_players[1].kind = 1;  // keyboard
  sio_set_pad_state_slot(1, 0x1234);
  g_startup_settings.player_count = 1;
  set({0});
  sample_pad_into_sio(0);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFFu);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234u);
  g_startup_settings.player_count = 2;
  sample_pad_into_sio(0);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
  g_players[1].kind = 0;  // no input for port 2: its state is left alone
  sio_set_pad_state_slot(1, 0x1234);
  sample_pad_into_sio(0);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234u);
}

// Player 1 on the keyboard, as a fresh set-up has it, and a pad pressed:
// the game takes nothing from it, and each new press says where to choose
// it. A pad a player uses says nothing; a second pad beside player 1's
// names the card of the first player without one, where the launcher's
// dashboard offers it.
TEST_F(PadSampler, APadNoPlayerUsesSaysWhereToChooseIt) {
  const std::string said = "Pad not in use: pick it on Player 1's card in the launcher";
  const std::string second_said = "Pad not in use: pick it on Player 2's card in the launcher";
  const std::string all_said = "Pad not in use: each player has one; change it in the launcher";
  SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
  const int second_index = SDL_JoystickAttachVirtualEx(&d);
  ASSERT_GE(second_index, 0) << SDL_GetError();
  SDL_Joystick* second_joy = SDL_JoystickOpen(second_index);
  ASSERT_NE(second_joy, nullptr);
  SDL_GameController* second = SDL_GameControllerOpen(second_index);
  ASSERT_NE(second, nullptr);
  enum Player2 { kNone, kKeyboard, kSecondPad };
  struct Row {
    s32 kind;
    std::initializer_list<int> held;
    const char* message;
    u16 port1;
    std::initializer_list<int> second_held = {};  // on a second pad
    Player2 player2 = kNone;
    s32 players = 2;
  } rows[] = {
      {1, {SDL_CONTROLLER_BUTTON_A}, said.c_str(), 0xFFFF},
      {1, {SDL_CONTROLLER_BUTTON_A}, "", 0xFFFF},  // still held: said once
      {1, {}, "", 0xFFFF},
      {1, {SDL_CONTROLLER_BUTTON_START}, said.c_str(), 0xFFFF},  // pressed again
      {1, {}, "", 0xFFFF},
      {2, {SDL_CONTROLLER_BUTTON_A}, "", 0xBFFF},  // player 1's own pad
      {2, {}, "", 0xFFFF},
      // A second pad beside player 1's: player 2's card, whether player 2
      // has no device or the keyboard; said once while held.
      {2, {}, second_said.c_str(), 0xFFFF, {SDL_CONTROLLER_BUTTON_A}},
      {2, {}, "", 0xFFFF, {SDL_CONTROLLER_BUTTON_A}},
      {2, {}, "", 0xFFFF},
      {2, {}, second_said.c_str(), 0xFFFF, {SDL_CONTROLLER_BUTTON_START}, kKeyboard},
      {2, {}, "", 0xFFFF},
      // Player 2 on the second pad: theirs, nothing said.
      {2, {}, "", 0xFFFF, {SDL_CONTROLLER_BUTTON_A}, kSecondPad},
      {2, {}, "", 0xFFFF},
      // Player 1 on the keyboard, player 2 on their pad: player 1's card.
      {1, {SDL_CONTROLLER_BUTTON_A}, said.c_str(), 0xFFFF, {}, kSecondPad},
      {1, {}, "", 0xFFFF},
      // Every player has a pad: said, with no card to name.
      {2, {}, all_said.c_str(), 0xFFFF, {SDL_CONTROLLER_BUTTON_A}, kNone, 1},
      {2, {}, "", 0xFFFF},
  };
  for (const Row& r : rows) {
    host_osd_reset();
    g_startup_settings.player_count = r.players;
    g_players[0].kind = r.kind;
    g_players[1].kind = r.player2 == kNone ? 0 : r.player2 == kKeyboard ? 1 : 2;
    g_players[1].gamepad = r.player2 == kSecondPad ? second : nullptr;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(second_joy, b, 0);
    for (int b : r.second_held) SDL_JoystickSetVirtualButton(second_joy, b, 1);
    set(r.held);
    mod_controller_source_begin_frame();
    sample_pad_into_sio(0);
    EXPECT_EQ(std::string(host_osd_message_text(nullptr)), r.message) << r.kind << " " << r.player2;
    EXPECT_EQ(sio_get_pad_buttons_slot(0), r.port1) << r.kind << " " << r.player2;
  }
  g_players[1] = {0, "", 1, 0, nullptr, -1, 0, 0, 0, 0};
  SDL_GameControllerClose(second);
  SDL_JoystickClose(second_joy);
  SDL_JoystickDetachVirtual(second_index);
}

TEST_F(PadSampler, GeneratedWordOnPortOne) {
  struct Row {
    s32 kind, mode;
    bool policy;
    u32 answer;
    u16 word;
    Bytes sticks;
  } rows[] = {
      {2, 1, false, 0, 0xFF7F, {0, 128, 128, 128}},  // left
      {2, 1, false, 0, 0xFFDF, {255, 128, 128, 128}},
      {2, 1, false, 0, 0xFF5F, {255, 128, 128, 128}},  // right wins over left
      {2, 1, false, 0, 0xFFBF, {128, 255, 128, 128}},
      {2, 1, false, 0, 0xFFEF, {128, 0, 128, 128}},
      {2, 2, false, 0, 0xFF7F, {128, 128, 128, 128}},
      {0, 2, false, 0, 0xFF7F, {128, 128, 128, 128}},  // no device, no developer input
      {2, 2, true, 1, 0xFF7F, {0, 128, 128, 128}},
      {2, 1, true, 2, 0xFF7F, {128, 128, 128, 128}},
      {2, 1, true, 7, 0xFF7F, {0, 128, 128, 128}},
  };
  for (const Row& r : rows) {
    host_controller_choices_reset();
    if (r.policy) {
      ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
    }
    g_players[0].kind = r.kind;
    g_players[0].mode = r.mode;
    g_answer = r.answer;
    g_queries.clear();
    testing::internal::CaptureStderr();
    apply_input_override_to_sio(r.word);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), r.word);
    EXPECT_EQ(sticks(0), r.sticks) << std::hex << r.word << " mode " << r.mode;
    EXPECT_EQ(err, r.answer == 7 ? "trelvan: mod controller policy returned invalid mode 7 (player 1)\n" : "");
    if (r.policy) {
      ASSERT_EQ(g_queries.size(), 1u);
      EXPECT_EQ(g_queries[0].dpad_active, 1u);
      EXPECT_EQ(g_queries[0].left_stick_moved, 0u);
      EXPECT_EQ(g_queries[0].sticks[0], 128u);
      EXPECT_EQ(g_queries[0].presented_mode, static_cast<u32>(r.mode));
    }
  }
}

TEST_F(PadSampler, ExclusiveCaptureOfSlotsWithoutDevices) {
  PsxNetPad pad{0x1234, {1, 2, 3, 4}, 1, 1};
  EXPECT_EQ(capture_pad_slot_exclusive(1, &pad, 0), 0);  // kind 0
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), Bytes(4, 0x80));
  EXPECT_EQ(pad.valid, 0);
  EXPECT_EQ(capture_pad_slot_exclusive(0, nullptr, 0), 0);
  EXPECT_EQ(capture_pad_slot_exclusive(2, &pad, 0), 0);
  EXPECT_EQ(capture_pad_slot_exclusive(-1, &pad, 0), 0);
  g_players[1].kind = 1;  // keyboard, nothing held
  EXPECT_EQ(capture_pad_slot_exclusive(1, &pad, 0), 1);
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(pad.valid, 1);
  EXPECT_EQ(controller_pad_buttons(g_default_pad_map, nullptr, true, 0), 0xFFFF);
  EXPECT_EQ(pad_ext_capture_local(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(pad_ext_capture_local(nullptr, 2, &pad, 0), 0);
}

TEST_F(PadSampler, GuardKeepsTheModeButNotTheInput) {
  set({0}, {{SDL_CONTROLLER_AXIS_LEFTX, 32767}});
  PsxNetPad pad;
  ASSERT_EQ(pad_ext_capture_local(nullptr, 0, &pad, 1), 1);
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(Bytes(pad.sticks, pad.sticks + 4), Bytes(4, 0x80));
  EXPECT_EQ(pad.analog, 1);
  EXPECT_EQ(pad.valid, 1);
}

}  // namespace
