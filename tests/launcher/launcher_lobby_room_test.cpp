// The lobby room over a scripted netplay table: the snapshot the room reads
// each frame, the seat tables with drag and drop by the headless mouse, the
// kick and memory-card buttons, the error codes, the launch hand-over
// through the runtime's real mod provider, the decline countdown and a
// four-member room read back as a PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_netplay_table.h"
#include "launcher/launcher_lobby_room.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_views.h"
#include "mods/catalogue_test_support.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_runtime_state.h"
#include "mods/runtime_test_support.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "ui_frame_fixture.h"

namespace {

using namespace TrelvanV4;
using launcher_test::FakeNetplay;
using launcher_test::np_member;
using launcher_test::UiFrames;

// A room over a scripted table: psx profile, netplay available, in a room.
struct Room {
  // Declared ahead of `table` because the constructor fills `table` from it. `ret` and `text`
  // script what a slot answers, keyed by slot name, and `calls` logs requests as "name|arg|arg",
  // for example "move_member|1|2".
  FakeNetplay fake;
  // This room's own copy of the slots, so a case can null one to play a launcher that lacks it.
  // The model stores the address of this member. A Room can be neither copied nor moved, given the
  // unique_ptr and the declared destructor, so that address holds for the room's life.
  RiravuLauncherCNetplayCallbacks table{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();

  // The starting point is an active room of two with nobody in it. Tests add members and then
  // override single answers in `fake.ret`, so anything a case leaves unset comes from here or from
  // the fake's defaults.
  Room() {
    table = fake.table();
    m->netplay_available = 1;
    m->netplay_callbacks = &table;
    m->profile = launcher_profile_for_name("PLAYSTATION");
    m->lobby_room_size = 2;
    fake.ret["lobby_active"] = 1;
    fake.ret["room_size"] = 2;
  }
  // The decline deadline is a global that outlives the model. Without this reset, a countdown
  // started in one test would still run in the next and its swap requests would be refused.
  ~Room() { g_lobby_decline_until = 0; }
  void draw() { draw_lobby(m.get(), g_th); }
  // Members in seats; `self_slot` is this player's seat, `host_slot` the host's.
  void seats(const std::vector<const char*>& names, int self_slot, int host_slot) {
    // The position in `names` is the seat, and an empty name leaves that seat open: {"Ana", "Bo",
    // "", "Dee"} fills seats 0, 1 and 3. Members are appended, so calling this twice on one room
    // would file duplicates.
    for (int i = 0; i < int(names.size()); ++i)
      if (names[size_t(i)][0]) fake.members.push_back(np_member(i, names[size_t(i)], i == host_slot, i == self_slot));
    // The table's host answer is kept in step with the member flags. A `self_slot` of -1 marks
    // none of these members as this player, which is how a test seats two others and then watches
    // from the spectator table.
    fake.ret["is_host"] = self_slot == host_slot;
  }
  // `slot` is the table's own number, not the row: with a base of 8, slot 8 is drawn as S1 and
  // slot 9 as S2.
  void spectator(int slot, const char* name, int host = 0, int self = 0) {
    NetplayMember e = np_member(slot, name, host, self);
    e.spectator = 1;
    fake.members.push_back(e);
  }
  // All three answers are needed together: the snapshot reports no spectators when they are
  // switched off or when the base is 0, whatever the capacity says.
  void spectators(int capacity, int base) {
    fake.ret["spectators_enabled"] = 1;
    fake.ret["spectator_capacity"] = capacity;
    fake.ret["spectator_base"] = base;
  }
  // Reads through this room's `table`, so slots nulled by the test count. The call can also write
  // to the model: a usable room size from the table replaces `lobby_room_size`.
  LobbySnapshot snapshot() {
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &table, &s);
    return s;
  }
};

// The frame checks: a window wide enough for the two panes side by side.
class LobbyRoomView : public testing::Test {
 protected:
  // Seat tables and chat pane are found by the text they draw, so a narrower window that restacks
  // or clips them would move or hide the points the tests aim at.
  UiFrames ui_{1280, 800};
  void SetUp() override {
    // Skipping inside SetUp keeps the test body from running at all, so the bodies can use `ui_`
    // without checking it again.
    if (!ui_.ready()) GTEST_SKIP() << "no offscreen GL context";
  }
  // The pointer is parked first so that no tooltip mixes with the text. Two frames are drawn,
  // which means a request the room makes once a frame shows up twice in `fake.calls`; tests that
  // count calls have to allow for that.
  std::string drawn(Room& room) {
    ui_.park_pointer();
    ui_.frames(2, [&] { room.draw(); });
    return ui_.drawn_text();
  }
  // A point on the row whose slot label (P1, S2, ...) is `label`, `dx`
  // pixels right of where the header `column` starts.
  ImVec2 in_row(const char* label, const char* column, float dx) {
    // The rectangles come from text already drawn, so the room has to be drawn before asking for a
    // point. The checks are EXPECT and not ASSERT because a function that returns a value cannot
    // use ASSERT.
    ImRect row, head;
    EXPECT_TRUE(ui_.find_text(label, &row)) << label;
    EXPECT_TRUE(ui_.find_text(column, &head)) << column;
    return ImVec2(head.Min.x + dx, row.GetCenter().y);
  }
  // The row's drag handle, which fills the 32-pixel column left of "Slot".
  ImVec2 handle_of(const char* label) { return in_row(label, "Slot", -24.0f); }
  // A point of the row's "Player" cell, where only the row's drop target is.
  ImVec2 row_of(const char* label) { return in_row(label, "Status", -40.0f); }
  // Press on `from`, move in steps to `to`, hold there, release.
  void drag(Room& room, ImVec2 from, ImVec2 to) {
    // ImGui works out hovering, pressing and dragging from one frame to the next, so each change
    // of the mouse gets its own frame: arrive with the button up, press, travel, rest, release.
    ImGuiIO& io = ui_.io();
    auto body = [&] { room.draw(); };
    io.MousePos = from;
    ui_.frame(body);
    io.MouseDown[0] = true;
    ui_.frame(body);
    // Six steps of a sixth of the way each, so the pointer passes ImGui's drag threshold while the
    // source row is still the active item. One jump from row to row would be less like a real
    // drag.
    for (int i = 1; i <= 6; ++i) {
      const float t = float(i) / 6.0f;
      io.MousePos = ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
      ui_.frame(body);
    }
    // One more frame at rest on the target with the button down. ImGui delivers a payload on
    // release only if the target had already accepted it the frame before.
    ui_.frame(body);
    io.MouseDown[0] = false;
    ui_.frame(body);
    // A second frame after the release lets ImGui drop its drag state before the test draws or
    // clicks again.
    ui_.frame(body);
    ui_.park_pointer();
  }
  // Clicks the point over three frames.
  void click(Room& room, ImVec2 at) {
    ui_.click(at, [&] { room.draw(); });
    ui_.park_pointer();
  }
  // The text drawn (tooltips included) with the pointer resting at `at`.
  std::string hover(Room& room, ImVec2 at) {
    // The pointer has to be in place before the frames run, and the text is read before it is
    // parked again, since the tooltip is there only while the pointer rests on the item.
    ui_.io().MousePos = at;
    ui_.frames(3, [&] { room.draw(); });
    const std::string text = ui_.drawn_text();
    ui_.park_pointer();
    return text;
  }
};

// A plain substring test over the whole frame's text, case included: "PLAYERS" does not match
// "Players".
bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// --- the snapshot ------------------------------------------------------------

TEST(LobbySnapshotTable, SlotsOutsideTheirTablesAreNotShown) {
  // Each row files one member called Ana and says where she should turn up; -1 in both columns
  // means she is dropped.
  struct Case {
    const char* label;
    bool spectator;
    int slot;
    int seat;       // seat index filed, -1 none
    int spectator_row;  // spectator index filed, -1 none
  };
  // Spectator slots 10..13 (base 10, capacity 4).
  const Case cases[] = {
      {"seat 0", false, 0, 0, -1},          {"seat 7, the last", false, 7, 7, -1},
      {"seat 8", false, 8, -1, -1},         {"seat -1", false, -1, -1, -1},
      {"most negative seat", false, INT32_MIN, -1, -1},
      {"spectator at the base", true, 10, -1, 0}, {"last spectator slot", true, 13, -1, 3},
      {"below the base", true, 9, -1, -1},  {"past the capacity", true, 14, -1, -1},
      {"far below the base", true, INT32_MIN, -1, -1},
  };
  // The row is the slot minus the base, so slot 13 with base 10 lands in row 3 and slot 14 would
  // be row 4, past the capacity. INT32_MIN minus 10 does not fit an int, so the range has to be
  // checked in a way that does not overflow.
  for (const Case& c : cases) {
    Room room;
    // Eight seats, so that a seat dropped here is dropped for being outside the table and not for
    // being beyond a smaller room.
    room.fake.ret["room_size"] = 8;
    room.spectators(4, 10);
    NetplayMember e = np_member(c.slot, "Ana");
    e.spectator = c.spectator;
    room.fake.members.push_back(e);
    const LobbySnapshot s = room.snapshot();
    // Walks the whole table, not just the expected row, so a member filed in a wrong seat fails as
    // well. With `seat` at -1 no index matches and every seat must be empty.
    for (int i = 0; i < kLobbySeats; ++i) {
      EXPECT_EQ(s.seat_present[i], i == c.seat) << c.label << " seat " << i;
      EXPECT_EQ(std::string(s.seats[i].name), i == c.seat ? "Ana" : "") << c.label << " seat " << i;
    }
    for (int i = 0; i < kLobbySpectators; ++i)
      EXPECT_EQ(s.spectator_present[i], i == c.spectator_row) << c.label << " spectator " << i;
    // A member with a bad slot must not change the shape of the table: capacity and base read the
    // same in all cases.
    EXPECT_EQ(s.spectator_count, 4) << c.label;
    EXPECT_EQ(s.spectator_base, 10) << c.label;
  }
}

// The inputs come first in each row (the table's answers and the size the model had stored), then
// what the snapshot and the model hold afterwards.
TEST(LobbySnapshotTable, RoomSizeSpectatorsAndLinkedConsoles) {
  struct Case {
    const char* label;
    int room_size, stored, spectators_enabled, capacity, base, forced, automatic;
    int seat_count, stored_after, spectator_count, linked;
  };
  // A size of 1 is not taken and the stored 3 stands, while 9 is stored as given and only the
  // snapshot's seat count is cut to 8. A link needs four seats and either the automatic answer or
  // a forced value of exactly 1; a forced 2 does not count.
  const Case cases[] = {
      {"table's size used and kept", 4, 2, 0, 0, 0, 0, 0, 4, 4, 0, 0},
      {"size 1: the kept size", 1, 3, 0, 0, 0, 0, 0, 3, 3, 0, 0},
      {"size 9 clamped to 8", 9, 2, 0, 0, 0, 0, 0, 8, 9, 0, 0},
      {"capacity 5 read as 4", 2, 2, 1, 5, 4, 0, 0, 2, 2, 4, 0},
      {"base 0: no spectators", 2, 2, 1, 2, 0, 0, 0, 2, 2, 0, 0},
      {"spectators off", 2, 2, 0, 2, 4, 0, 0, 2, 2, 0, 0},
      {"forced link of 4", 4, 2, 0, 0, 0, 1, 0, 4, 4, 0, 1},
      {"forced 2 is not forced", 4, 2, 0, 0, 0, 2, 0, 4, 4, 0, 0},
      {"automatic link of 4", 4, 2, 0, 0, 0, 0, 1, 4, 4, 0, 1},
      {"three seats never link", 3, 2, 0, 0, 0, 1, 1, 3, 3, 0, 0},
  };
  for (const Case& c : cases) {
    Room room;
    room.fake.ret["room_size"] = c.room_size;
    room.m->lobby_room_size = c.stored;
    room.fake.ret["spectators_enabled"] = c.spectators_enabled;
    room.fake.ret["spectator_capacity"] = c.capacity;
    room.fake.ret["spectator_base"] = c.base;
    room.fake.ret["link_room_forced"] = c.forced;
    room.fake.ret["link_room_auto"] = c.automatic;
    // Runs before the model is looked at, because this call is what updates `lobby_room_size`.
    const LobbySnapshot s = room.snapshot();
    EXPECT_EQ(s.seat_count, c.seat_count) << c.label;
    EXPECT_EQ(room.m->lobby_room_size, c.stored_after) << c.label;
    EXPECT_EQ(s.spectator_count, c.spectator_count) << c.label;
    EXPECT_EQ(s.linked_consoles, c.linked) << c.label;
  }
}

TEST(LobbySnapshotTable, NotReadyNamesJoinedWithinTheirField) {
  Room room;
  room.fake.ret["room_size"] = 8;
  // Seat 0 hosts and seat 2 is ready: neither is waited for.
  const std::string long_name(63, 'n');
  // The host flag takes seat 0 out of the waiting list although its `ready` is not set.
  room.fake.members.push_back(np_member(0, "Host", 1, 1));
  room.fake.members.push_back(np_member(1, "Bea"));
  NetplayMember ready = np_member(2, "Cy");
  ready.ready = 1;
  room.fake.members.push_back(ready);
  room.fake.members.push_back(np_member(3, "Dee"));
  LobbySnapshot s = room.snapshot();
  EXPECT_EQ(std::string(s.not_ready_names), "Bea, Dee");
  EXPECT_EQ(s.not_ready_count, 2);
  EXPECT_EQ(s.seated, 4);
  // Seat 0 is both host and self, yet this reads 0: the snapshot takes the answer from the table's
  // `is_host` slot, which this test leaves unset, and not from the member flags.
  EXPECT_EQ(s.is_host, 0);

  // Four names of 63 bytes do not fit 160: the field is cut, terminated, and
  // every waiting member still counts. A name whose text the table left
  // unterminated reads as its first 63 bytes.
  for (int i = 4; i < 8; ++i) {
    // The memset covers the whole field, terminator included. Seat 4 becomes a run of 'e' ('a' +
    // 4), seat 5 of 'f' and so on, so the names can be told apart in the joined text.
    NetplayMember e = np_member(i, "");
    std::memset(e.name, 'a' + i, sizeof e.name);
    room.fake.members.push_back(e);
  }
  s = room.snapshot();
  // Bea and Dee from before plus the four new ones. The count goes on after the text has run out
  // of room.
  EXPECT_EQ(s.not_ready_count, 6);
  const std::string names(s.not_ready_names);
  // "Bea, Dee, " takes 10 bytes, and two long names with their separators bring that to 140. At
  // most 159 characters fit before the terminator, so a third name of 63 cannot go in whole.
  EXPECT_LT(names.size(), sizeof s.not_ready_names);
  EXPECT_EQ(names.substr(0, 10), "Bea, Dee, ");
  EXPECT_EQ(names.substr(10, 63), std::string(63, 'e'));
  EXPECT_EQ(std::string(s.seats[4].name), std::string(63, 'e'));
}

// --- drawing ------------------------------------------------------------------

TEST_F(LobbyRoomView, NothingDrawsWithoutNetplayOrTable) {
  // Either condition on its own is enough to stop the frame. The call log must be empty too, so
  // not even the pump may run.
  for (int variant = 0; variant < 2; ++variant) {
    Room room;
    room.seats({"Ana", "Bo"}, 0, 0);
    if (variant == 0) room.m->netplay_available = 0;
    if (variant == 1) room.m->netplay_callbacks = nullptr;
    EXPECT_EQ(drawn(room), "") << variant;
    EXPECT_TRUE(room.fake.calls.empty()) << variant;
  }
}

// The steps before the room check have to run even when the room has gone, otherwise an error that
// arrives as the room closes would never reach the status line.
TEST_F(LobbyRoomView, FrameStepsInOrderAndLeavingRoom) {
  Room room;
  room.seats({"Ana", "Bo"}, 0, 0);
  // Makes the card offer part of the frame, so that its place in the order can be checked.
  room.m->card1_bringable = 1;
  room.fake.text["last_error"] = "strange_code";
  room.fake.ret["lobby_active"] = 0;
  std::string text = drawn(room);
  EXPECT_TRUE(has(text, "Leaving lobby…")) << text;
  EXPECT_FALSE(has(text, "PLAYERS")) << text;
  // pump, the error, the card offer, the launch check, the room check: in that order.
  std::vector<std::string> order;
  // Two frames were drawn and the log holds both. The first six entries cover the first frame up
  // to the room check, which is where a closed room ends it.
  for (const std::string& c : room.fake.calls)
    if (order.size() < 6) order.push_back(c);
  EXPECT_EQ(order, (std::vector<std::string>{"pump", "last_error", "clear_last_error", "set_bring_card|1|-1",
                                             "launch_ready", "lobby_active"}));
  EXPECT_EQ(std::string(room.m->lobby_status), "Lobby error: strange_code");

  // Without the room check, a LAN room stays open.
  room.table.lobby_active = nullptr;
  // With the slot null there is no answer to ask for, so the model's LAN flag decides alone: set,
  // the room is drawn; cleared a few lines down, the same room counts as being left.
  room.m->lobby_lan_room = 1;
  text = drawn(room);
  EXPECT_TRUE(has(text, "PLAYERS  2 / 2 seated")) << text;
  EXPECT_TRUE(has(text, "Lobby error: strange_code")) << text;
  room.m->lobby_lan_room = 0;
  EXPECT_TRUE(has(drawn(room), "Leaving lobby…"));
}

// Two tables need a title each to be told apart, while a single one goes without. The hint under
// them changes as well, since a drag between tables means something only where there are two.
TEST_F(LobbyRoomView, TitlesFollowTheSpectatorTable) {
  {
    Room room;
    room.seats({"Ana", "Bo"}, 0, 0);
    room.spectators(2, 8);
    room.spectator(8, "Cy");
    const std::string text = drawn(room);
    // Counts the pieces of text that read "Players", the table's title. The pane's heading is in
    // capitals and is not among them.
    EXPECT_EQ(ui_.drawn("Players").size(), 1u) << text;
    EXPECT_TRUE(ui_.find_text("Spectators", nullptr)) << text;
    EXPECT_TRUE(has(text, "Spectator")) << text;
    EXPECT_TRUE(has(text, "Drag a row to move a player; drag between the tables to move somebody in or out of play."))
        << text;
  }
  {
    Room room;
    room.seats({"Ana", "Bo"}, 0, 0);
    const std::string text = drawn(room);
    EXPECT_EQ(ui_.drawn("Players").size(), 0u) << text;
    EXPECT_FALSE(ui_.find_text("Spectators", nullptr)) << text;
    EXPECT_TRUE(has(text, "Drag a row to move a player to another seat.")) << text;
  }
}

// Seats 0 and 1 belong to console A, seats 2 and 3 to console B. The note needs both B seats
// empty, so Dee in seat 3 or Cy in seat 2 is enough to remove it.
TEST_F(LobbyRoomView, LinkedRoomWithConsoleBEmpty) {
  struct Case {
    const char* label;
    std::vector<const char*> seats;
    bool empty_note;
  };
  const Case cases[] = {
      {"seats 2 and 3 empty", {"Ana", "Bo", "", ""}, true},
      {"seat 3 taken", {"Ana", "Bo", "", "Dee"}, false},
      {"seat 2 taken", {"Ana", "Bo", "Cy", ""}, false},
  };
  for (const Case& c : cases) {
    Room room;
    // Both answers are needed for the linked layout: a forced link is ignored unless the room has
    // four seats.
    room.fake.ret["room_size"] = 4;
    room.fake.ret["link_room_forced"] = 1;
    room.seats(c.seats, 0, 0);
    const std::string text = drawn(room);
    EXPECT_TRUE(has(text, "DIZ-Avur lobby — two linked consoles, 2 players each")) << c.label << "\n" << text;
    EXPECT_TRUE(has(text, "Console A — Players 1 & 2")) << c.label;
    EXPECT_TRUE(has(text, "Console B — Players 3 & 4")) << c.label;
    EXPECT_EQ(has(text, "Console B is empty — the match will start as a standard 2-player race."), c.empty_note)
        << c.label << "\n" << text;
  }
}

// Rows are labelled from 1 and the table counts from 0, so P2 dropped on P3 is "move_member|1|2",
// and S1 with a base of 8 is slot 8. A host moves members directly; a guest can only ask, for an
// empty seat or for a swap.
TEST_F(LobbyRoomView, DragAndDropBetweenRows) {
  struct Case {
    const char* label;
    bool host;          // this player hosts (seat 0) or is the guest in seat 1
    const char* from;   // row label dragged
    const char* to;     // row label dropped on
    // What the table answers to `move_member`: 0 is accepted, anything else is a refusal that has
    // to reach the status line with the name and the seat.
    int move_result;
    int may_spectate;
    std::string call;   // the one table request expected, "" none
    std::string status;
  };
  const Case cases[] = {
      {"guest's own row onto an empty seat", false, "P2", "P3", 0, 0, "request_seat|2", ""},
      {"guest's own row onto an occupied seat", false, "P2", "P1", 0, 0, "request_swap|0", ""},
      {"guest drags another member's row", false, "P1", "P3", 0, 0, "", ""},
      {"host moves a guest", true, "P2", "P3", 0, 0, "move_member|1|2", ""},
      {"host's move refused", true, "P2", "P3", 1, 0, "move_member|1|2", "Could not move Bo to P3."},
      {"host into the spectators, not allowed", true, "P1", "S1", 0, 0, "",
       "This room cannot run the match with the host in the spectator table."},
      {"host into the spectators, allowed", true, "P1", "S1", 0, 1, "move_member|0|8", ""},
  };
  for (const Case& c : cases) {
    Room room;
    // Two members in three seats leave P3 open as a target, next to the occupied P1 and P2.
    room.fake.ret["room_size"] = 3;
    room.spectators(2, 8);
    room.seats({"Ana", "Bo"}, c.host ? 0 : 1, 0);
    room.fake.ret["move_member"] = c.move_result;
    room.fake.ret["host_may_spectate"] = c.may_spectate;
    // The rows have to be on screen once before their positions can be looked up.
    drawn(room);
    const ImVec2 from = handle_of(c.from), to = row_of(c.to);
    // Cleared after the layout frame, so what is logged from here on belongs to the drag.
    room.fake.calls.clear();
    drag(room, from, to);
    std::vector<std::string> asked;
    // Gathers whichever of the three requests were made, so an unexpected second kind of request
    // fails the comparison as surely as a missing one.
    for (const char* slot : {"request_seat", "request_swap", "move_member"})
      if (room.fake.count(slot)) asked.push_back(room.fake.last(slot));
    EXPECT_EQ(asked, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call}) << c.label;
    // The drag lasts many frames, and the request may go out once, on the drop, not for each frame
    // spent over the target.
    for (const char* slot : {"request_seat", "request_swap", "move_member"})
      EXPECT_LE(room.fake.count(slot), 1) << c.label << " " << slot;
    EXPECT_EQ(std::string(room.m->lobby_status), c.status) << c.label;
  }
}

// Calls the drop handler with slot numbers directly, without a mouse or a frame, to reach answers
// that are awkward to produce by dragging, such as a target slot of 40.
TEST(LobbyDrop, RefusalsAndNullSlots) {
  struct Case {
    const char* label;
    int from, to;
    int result;
    bool null_slot;  // the slot the drop asks is null
    std::string status;
  };
  // The guest sits in P2 (slot 1), the host in P1; spectator slots 8 and 9 hold Cy in S2.
  const Case cases[] = {
      {"seat refused", 1, 2, 3, false, "Could not move to P3 (seat refused by the host)."},
      {"no seat requests", 1, 2, 0, true, "Could not move to P3 (seat refused by the host)."},
      {"swap refused", 1, 0, 5, false, "Could not ask Ana to swap seats."},
      {"no swaps between seats", 1, 0, 0, true, ""},
      {"no swaps with a spectator", 1, 9, 0, true, "S2 is taken."},
      {"onto itself", 1, 1, 0, false, ""},
      {"unknown target slot", 1, 40, 0, false, ""},
  };
  // An open target leads to a seat request and a taken one to a swap request. Without the swap
  // slot, a drop on a taken seat says nothing while one on a spectator reports the place as taken.
  // A missing seat slot reads the same as a refusal.
  for (const Case& c : cases) {
    Room room;
    room.fake.ret["room_size"] = 3;
    room.spectators(2, 8);
    room.seats({"Ana", "Bo"}, 1, 0);
    room.spectator(9, "Cy");
    // Both slots get the same answer because a drop uses one of them at most; the target in the
    // row decides which one it is.
    room.fake.ret["request_seat"] = c.result;
    room.fake.ret["request_swap"] = c.result;
    if (c.null_slot) room.table.request_seat = nullptr, room.table.request_swap = nullptr;
    const LobbySnapshot s = room.snapshot();
    // The LobbyRoom only borrows the model, the table and the snapshot, so `s` has to be a named
    // local that is still alive during the call.
    lobby_drop(LobbyRoom{room.m.get(), g_th, &room.table, &s, true}, c.from, c.to);
    EXPECT_EQ(std::string(room.m->lobby_status), c.status) << c.label;
  }
  // A guest watching from the spectator table may take the host's seat only
  // where the host may spectate; refused, nothing is asked.
  for (int may_spectate = 0; may_spectate < 2; ++may_spectate) {
    // Taking the host's seat from the spectator table would put the host among the spectators, so
    // the rule for the host's own moves applies to the guest's request too.
    Room room;
    room.spectators(2, 8);
    // -1 keeps both seated members from being this player; the spectator added next is.
    room.seats({"Ana", "Bo"}, -1, 0);
    room.spectator(8, "Cy", 0, 1);
    room.fake.ret["host_may_spectate"] = may_spectate;
    const LobbySnapshot s = room.snapshot();
    lobby_drop(LobbyRoom{room.m.get(), g_th, &room.table, &s, true}, 8, 0);
    EXPECT_EQ(std::string(room.m->lobby_status),
              may_spectate ? "" : "This room cannot run the match with the host in the spectator table.");
    // The flag doubles as the expected count: 0 asks for no swap, 1 asks for one.
    EXPECT_EQ(room.fake.count("request_swap"), may_spectate);
    EXPECT_EQ(room.fake.count("request_seat"), 0);
  }
}

// Every row has a spot in the kick column, but only a guest's row acts, and only for the host. In
// the other cases a tooltip gives the reason and a click asks nothing.
TEST_F(LobbyRoomView, KickButtonAndItsRefusals) {
  Room room;
  room.fake.ret["room_size"] = 3;
  room.seats({"Ana", "Bo"}, 0, 0);
  drawn(room);
  ImRect kick;
  ASSERT_TRUE(ui_.find_text("Kick", &kick));
  // Takes x from the drawn "Kick" text and y from the row. `kick` is captured by reference, so
  // looking it up again for the second room also moves the points this returns.
  auto at = [&](const char* row) { return ImVec2(kick.GetCenter().x, handle_of(row).y); };
  room.fake.calls.clear();
  click(room, at("P2"));
  EXPECT_EQ(room.fake.count("kick_member"), 1);
  EXPECT_EQ(room.fake.last("kick_member"), "kick_member|1");
  EXPECT_TRUE(has(hover(room, at("P2")), "Kick player"));
  EXPECT_TRUE(has(hover(room, at("P1")), "Cannot kick the host"));
  EXPECT_TRUE(has(hover(room, at("P3")), "Open slot"));
  // Hovering has drawn frames of its own; the log is emptied so the count covers just the click on
  // the host's row.
  room.fake.calls.clear();
  click(room, at("P1"));
  EXPECT_EQ(room.fake.count("kick_member"), 0);
  // The model points at this same table, so the change takes effect with the next frame drawn.
  room.table.kick_member = nullptr;
  EXPECT_TRUE(has(hover(room, at("P2")), "Kick unavailable"));

  Room guest;
  guest.seats({"Ana", "Bo"}, 1, 0);
  // The guest's room has to be drawn before the lookup, or "Kick" would be found where the host's
  // room last drew it.
  drawn(guest);
  ASSERT_TRUE(ui_.find_text("Kick", &kick));
  guest.fake.calls.clear();
  EXPECT_TRUE(has(hover(guest, at("P1")), "Only the host can kick"));
  click(guest, at("P1"));
  EXPECT_EQ(guest.fake.count("kick_member"), 0);
}

TEST_F(LobbyRoomView, StatusTooltips) {
  Room room;
  room.spectators(2, 8);
  NetplayMember host = np_member(0, "Ana", 1, 1), guest = np_member(1, "Bo");
  // The host has the dump and still chose OpenBIOS, so the tooltip must follow the choice and not
  // the dump. The guest is the opposite: OpenBIOS not chosen and no dump present.
  host.bios_known = 1, host.uses_openbios = 1, host.has_scph_dump = 1;
  guest.bios_known = 1;
  NetplayMember watcher = np_member(8, "Cy");
  // The watcher's BIOS is known as well, so the missing BIOS line below comes from being a
  // spectator and not from a lack of data.
  watcher.spectator = 1, watcher.bios_known = 1;
  room.fake.members = {host, guest, watcher};
  // The members are set directly here and not through `seats`, so the table's host answer has to
  // be given by hand.
  room.fake.ret["is_host"] = 1;
  drawn(room);
  auto status_of = [&](const char* row) { return in_row(row, "Status", 10.0f); };
  EXPECT_TRUE(has(hover(room, status_of("P1")), "BIOS: OpenBIOS")) << ui_.drawn_text();
  EXPECT_TRUE(has(hover(room, status_of("P2")), "BIOS: SCPH-1001 (no SCPH dump)")) << ui_.drawn_text();
  const std::string watching = hover(room, status_of("S1"));
  EXPECT_TRUE(has(watching, "Runs the match in sync. Its controllers do not reach the game.")) << watching;
  EXPECT_FALSE(has(watching, "BIOS:")) << watching;
}

// The card takes part when P2 has offered it and the host allows it. P2's click changes the first,
// the host's click the second, and neither can change the other's: with no offer made, the host's
// click does nothing. The "brings their memory card" line appears in just the two rows where both
// are 1.
TEST_F(LobbyRoomView, P2MemoryCard) {
  struct Case {
    const char* label;
    bool p2_is_self;
    int capable, has_card, offered, allowed;
    std::string call;     // the call a click makes, "" none
    std::string tooltip;  // a piece of the tooltip
    bool line;            // the "brings their memory card" line
  };
  const Case cases[] = {
      {"P2 offers its card", true, 1, 1, 0, 1, "set_bring_card|1|1", "Click to turn it on.", false},
      {"P2 takes its card back", true, 1, 1, 1, 1, "set_bring_card|1|0", "Click to turn it off.", true},
      {"P2 without a card", true, 1, 0, 0, 1, "", "No memory card enabled in your slot 1.", false},
      {"host allows guest cards", false, 1, 1, 0, 0, "set_guest_cards_allowed|1", "Click to allow P2's card.", false},
      {"host turns the card off", false, 1, 1, 1, 1, "set_guest_cards_allowed|0", "P2's memory card is in: Bo brings",
       true},
      {"host cannot force an offer", false, 1, 1, 0, 1, "", "Bo has a memory card but has not offered it.", false},
      {"older launcher", false, 0, 0, 0, 1, "", "Bo's launcher cannot bring a memory card (older build).", false},
  };
  for (const Case& c : cases) {
    Room room;
    room.m->card1_bringable = 1;
    room.fake.members.push_back(np_member(0, "Ana", 1, c.p2_is_self ? 0 : 1));
    NetplayMember p2 = np_member(1, "Bo", 0, c.p2_is_self ? 1 : 0);
    p2.card_capable = c.capable, p2.has_card = c.has_card, p2.card_offered = c.offered;
    room.fake.members.push_back(p2);
    // Exactly one of the two members is this player, so hosting follows from P2 not being it.
    room.fake.ret["is_host"] = c.p2_is_self ? 0 : 1;
    room.fake.ret["guest_cards_allowed"] = c.allowed;
    const std::string text = drawn(room);
    EXPECT_EQ(has(text, "P2 (Bo) brings their memory card — it is slot 2 for everyone this match."), c.line)
        << c.label << "\n" << text;
    ImRect name;
    ASSERT_TRUE(ui_.find_text("Bo", &name)) << c.label;
    // The button carries no text to search for, so it is reached from the end of the name: 23
    // pixels to the right, at the height of the P2 row.
    const ImVec2 card(name.Max.x + 10.0f + 13.0f, handle_of("P2").y);
    EXPECT_TRUE(has(hover(room, card), c.tooltip)) << c.label << "\n" << ui_.drawn_text();
    room.fake.calls.clear();
    click(room, card);
    std::vector<std::string> made;
    // The room makes a card offer of its own each frame with -1 as the last argument, where a
    // click sends 1 or 0. That call is left out, so what remains was caused by the click.
    // `rfind(x, 0) == 0` tests for a prefix.
    for (const std::string& call : room.fake.calls)
      if (call.rfind("set_guest_cards_allowed", 0) == 0 || (call.rfind("set_bring_card", 0) == 0 && call != "set_bring_card|1|-1"))
        made.push_back(call);
    EXPECT_EQ(made, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call}) << c.label;
  }
}

// The host's choice comes first: OpenBIOS chosen, or a BIOS not known, settles it whatever the
// guests have. Otherwise one member without the dump, or one whose BIOS is unknown, moves
// everybody to OpenBIOS.
TEST_F(LobbyRoomView, BiosAgreementLines) {
  struct Case {
    const char* label;
    int host_known, host_openbios, host_dump, guest_known, guest_dump;
    const char* line;
  };
  const Case cases[] = {
      {"host chose OpenBIOS", 1, 1, 1, 1, 1, "Host has selected OpenBIOS for this session."},
      {"host's BIOS unknown", 0, 0, 1, 1, 1, "Host has selected OpenBIOS for this session."},
      {"everyone has the dump", 1, 0, 1, 1, 1, "All users agree on proprietary BIOS SCPH1001.bin for this session."},
      {"the guest lacks it", 1, 0, 1, 1, 0, "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead."},
      {"the guest's BIOS unknown", 1, 0, 1, 0, 1,
       "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead."},
  };
  for (const Case& c : cases) {
    Room room;
    NetplayMember host = np_member(0, "Ana", 1, 1), guest = np_member(1, "Bo");
    host.bios_known = c.host_known, host.uses_openbios = c.host_openbios, host.has_scph_dump = c.host_dump;
    guest.bios_known = c.guest_known, guest.has_scph_dump = c.guest_dump;
    room.fake.members = {host, guest};
    room.fake.ret["is_host"] = 1;
    const std::string text = drawn(room);
    EXPECT_TRUE(has(text, c.line)) << c.label << "\n" << text;
    EXPECT_TRUE(has(text, "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions")) << c.label;
  }
  // Without the host in a seat, no line.
  Room room;
  // No member sits at index 5, so nobody is flagged as host and seat 0 stays empty.
  room.seats({"", "Bo"}, 1, 5);
  EXPECT_FALSE(has(drawn(room), "Note: Save states")) << ui_.drawn_text();
}

// 1 is still waiting, 2 is an outcome the room clears by itself without a click, and -1 is a
// refusal that stays on screen until the player presses OK.
TEST_F(LobbyRoomView, SwapResults) {
  Room room;
  room.seats({"Ana", "Bo"}, 1, 0);
  room.fake.ret["swap_result"] = 1;
  EXPECT_TRUE(has(drawn(room), "Waiting for the other player to accept the seat swap…"));
  room.fake.ret["swap_result"] = 2;
  room.fake.calls.clear();
  drawn(room);
  EXPECT_EQ(room.fake.count("swap_result_clear"), 2);  // once a frame
  room.fake.ret["swap_result"] = -1;
  EXPECT_TRUE(has(drawn(room), "That player kept their seat."));
  ImRect ok;
  ASSERT_TRUE(ui_.find_text("OK", &ok));
  // The log is cleared after the drawing frames, so the count shows that one click clears the
  // result once although it spans several frames.
  room.fake.calls.clear();
  click(room, ok.GetCenter());
  EXPECT_EQ(room.fake.count("swap_result_clear"), 1);
}

// The seconds left are rounded up: 29.5 shows as 30 and 0.2 as 1, so the line does not read 0
// while requests are still being declined.
TEST_F(LobbyRoomView, DeclineCountdownAndSwapsDeclinedMeanwhile) {
  struct Case {
    double ahead;
    const char* text;
  };
  for (const Case& c : {Case{29.5, "Declining seat requests for another 30 s."},
                        Case{0.2, "Declining seat requests for another 1 s."}}) {
    Room room;
    room.seats({"Ana", "Bo"}, 0, 0);
    ui_.park_pointer();
    // The deadline is set inside the frame, right before the draw. ImGui's clock moves on with
    // each new frame, so a deadline set outside would leave less than `ahead` and could change the
    // rounded number.
    ui_.frame([&] {
      g_lobby_decline_until = ImGui::GetTime() + c.ahead;
      room.draw();
    });
    EXPECT_TRUE(has(ui_.drawn_text(), c.text)) << ui_.drawn_text();
  }
  Room room;
  room.seats({"Ana", "Bo"}, 0, 0);
  g_lobby_decline_until = 0;
  EXPECT_FALSE(has(drawn(room), "Declining seat requests"));

  // A swap request meanwhile is answered no, and no dialog asks.
  room.fake.swap_pending = true;
  room.fake.swap_name = "Bo";
  room.fake.swap_slot = 1;
  ui_.frame([&] {
    g_lobby_decline_until = ImGui::GetTime() + 10.0;
    room.draw();
  });
  // A dialog opened by the first frame might not show until the next one, so its absence is
  // checked after a second frame.
  ui_.frame([&] { room.draw(); });
  // Without this, the two checks on the answer and the dialog could pass or fail for a request the
  // room never read.
  ASSERT_GT(room.fake.count("swap_request_get"), 0);
  // The number of frames that send the answer is left open; what counts is that one went out and
  // that the last was 0, a no.
  EXPECT_GE(room.fake.count("swap_answer"), 1);
  EXPECT_EQ(room.fake.last("swap_answer"), "swap_answer|0");
  EXPECT_FALSE(has(ui_.drawn_text(), "Swap seats?")) << ui_.drawn_text();
}

TEST_F(LobbyRoomView, ChatPaneOrItsAbsence) {
  Room room;
  room.seats({"Ana", "Bo"}, 0, 0);
  // One missing slot of the three is enough to replace the panel with the notice.
  room.table.chat_send = nullptr;
  std::string text = drawn(room);
  EXPECT_TRUE(has(text, "CHAT\nThis build does not have lobby chat.")) << text;
  // With all three chat slots the panel takes the pane (its own texts are
  // the chat panel's).
  room.table = room.fake.table();
  text = drawn(room);
  EXPECT_FALSE(has(text, "This build does not have lobby chat.")) << text;
}

TEST_F(LobbyRoomView, DisplaySizeChoice) {
  Room room;
  room.seats({"Ana", "Bo"}, 0, 0);
  // The model keeps the pointer to this array, so it has to live as long as the room is drawn.
  const char* sizes[] = {"Small", "Large"};
  room.m->netplay_display_names = sizes;
  room.m->netplay_display_count = 2;
  room.m->netplay_view_size = 7;  // out of range: the last
  const std::string text = drawn(room);
  EXPECT_TRUE(has(text, "Large")) << text;
  EXPECT_TRUE(has(text, "Your display")) << text;
  // The bad index is corrected in the model itself and not just for display: 7 with two names
  // becomes 1.
  EXPECT_EQ(room.m->netplay_view_size, 1);
  ImRect r;
  ASSERT_TRUE(ui_.find_text("Large", &r));
  EXPECT_TRUE(has(hover(room, r.GetCenter()), "Only changes your view. Other players can use a different size."));
  // With a single size there is nothing to choose, so the whole control goes.
  room.m->netplay_display_count = 1;
  EXPECT_FALSE(has(drawn(room), "Your display"));
}

// --- error codes -------------------------------------------------------------

TEST(LobbyLastError, EveryCodeAndItsMessage) {
  struct Case {
    const char* code;
    const char* message;
  };
  // The last two rows cover the fallback: a code that is not in the list is shown as it came, and
  // the match is case sensitive, so "NEED_PLAYERS" is not taken for "need_players".
  const Case cases[] = {
      {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
      {"need_players", "Need two players before starting."},
      {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
      {"relay_unavailable",
       "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Remove any "
       "spectators and retry."},
      {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
      {"not_host", "Only the host can start the match."},
      {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy the lobby server."},
      {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
      {"connect_timeout_lan",
       "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
      {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
      {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
      {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
      {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
      {"version_mismatch", "Game version does not match the lobby."},
      {"game_mismatch", "This lobby is for a different game."},
      {"peer_needs_mods",
       "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
      {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
      {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"mystery", "Lobby error: mystery"},
      {"NEED_PLAYERS", "Lobby error: NEED_PLAYERS"},
  };
  for (const Case& c : cases) {
    Room room;
    room.fake.text["last_error"] = c.code;
    np_ingest_last_error(room.m.get(), &room.table);
    EXPECT_EQ(std::string(room.m->lobby_status), c.message) << c.code;
    // The code is cleared once it has been turned into a message; otherwise it would be reported
    // again on the next frame and overwrite newer status text.
    EXPECT_EQ(room.fake.count("clear_last_error"), 1) << c.code;
  }
  // A long unknown code is cut to the status line.
  Room room;
  room.fake.text["last_error"] = std::string(400, 'x');
  np_ingest_last_error(room.m.get(), &room.table);
  // "Lobby error: " is 13 characters and the line holds 159, which leaves 146 for the code.
  EXPECT_EQ(std::string(room.m->lobby_status), "Lobby error: " + std::string(159 - 13, 'x'));
}

// A rejected name is reported where it can be corrected: the matching dialog is opened with its
// own error text. For the player name, the status line is shown to keep what it had.
TEST(LobbyLastError, NamesCooldownAndNoCode) {
  {
    Room room;
    // A name is set first so that its removal can be seen; the prompt then opens on an empty
    // field.
    std::strcpy(room.m->settings.player_name, "Rude");
    std::strcpy(room.m->lobby_status, "before");
    room.fake.text["last_error"] = "name_rejected";
    np_ingest_last_error(room.m.get(), &room.table);
    EXPECT_EQ(std::string(room.m->settings.player_name), "");
    EXPECT_EQ(std::string(room.m->name_prompt_error), "That name can't be used. Please pick another one.");
    EXPECT_EQ(room.m->name_prompt_open, 1);
    EXPECT_EQ(std::string(room.m->lobby_status), "before");
    EXPECT_EQ(room.fake.count("clear_last_error"), 1);
  }
  {
    Room room;
    room.fake.text["last_error"] = "lobby_name_rejected";
    np_ingest_last_error(room.m.get(), &room.table);
    EXPECT_EQ(std::string(room.m->host_dialog_error), "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(room.m->host_dialog_open, 1);
    EXPECT_EQ(room.fake.count("clear_last_error"), 1);
  }
  struct Cooldown {
    const char* label;
    const char* text;  // null: the slot answers null
    bool slot;
    const char* status;
  };
  // The reason comes from a second slot. Empty text, a null answer and a missing slot all lead to
  // the same fixed message, so none of them may be passed on as a string.
  for (const Cooldown& c : {Cooldown{"reason given", "declined 3 matches", true, "Matchmaking: declined 3 matches"},
                            Cooldown{"empty reason", "", true, "Cooldown For Declining"},
                            Cooldown{"null reason", nullptr, true, "Cooldown For Declining"},
                            Cooldown{"no slot", "x", false, "Cooldown For Declining"}}) {
    Room room;
    room.fake.text["last_error"] = "cooldown";
    if (c.text)
      room.fake.text["matchmaking_text"] = c.text;
    else
      room.fake.null_text.push_back("matchmaking_text");
    if (!c.slot) room.table.matchmaking_text = nullptr;
    np_ingest_last_error(room.m.get(), &room.table);
    EXPECT_EQ(std::string(room.m->lobby_status), c.status) << c.label;
    EXPECT_EQ(room.fake.count("clear_last_error"), 1) << c.label;
  }
  // No code, an empty code or a null one: nothing, nothing cleared.
  for (int variant = 0; variant < 2; ++variant) {
    Room room;
    if (variant == 1) room.fake.null_text.push_back("last_error");
    np_ingest_last_error(room.m.get(), &room.table);
    EXPECT_EQ(std::string(room.m->lobby_status), "") << variant;
    // Clearing happens only after a code was read, which keeps the clear request out of ordinary
    // frames.
    EXPECT_EQ(room.fake.count("clear_last_error"), 0) << variant;
  }
}

// --- launch ------------------------------------------------------------------

// The runtime's real provider over a mods root of the check's own; the
// runtime is reset at both ends.
struct RealProvider {
  test_support::TempDir dir{"skarvel-lobby-launch"};
  // The mod runtime is global to the process. Resetting at construction removes what an earlier
  // test left, and resetting at destruction removes the catalogue opened over this directory.
  RealProvider() { reset(); }
  ~RealProvider() { reset(); }
  static void reset() {
    // The negotiation flag is reached through its own function, so a fresh RuntimeMods is not
    // relied on to clear it.
    mod_runtime_state() = RuntimeMods();
    mod_runtime_content_negotiation_flag() = false;
  }
  // Negotiated netplay over a catalogue whose enabled feature needs a file
  // nobody chose: the commit for the match is refused.
  void refusing() {
    // The manifest goes under installed/<id>/<version>, and it has to be on disk before the
    // runtime opens the root below.
    const std::filesystem::path root = dir.path() / "mods";
    config_test::write_file(root / "installed" / "p" / "1.0.0" / "manifest.toml",
                            catalogue_test::manifest("p", "1.0.0",
                                                     catalogue_test::feature("a", true) +
                                                         catalogue_test::resource("a", "r", "file", "required = true\n")));
    mod_runtime_test::open_runtime(root, "SLUS-00001");
    std::string error;
    mod_runtime_state().manager.set_enabled("p", true, &error);
    mod_runtime_content_negotiation_flag() = true;
  }
};

std::vector<unsigned char> launch_request(int first) {
  // The pattern makes neighbouring bytes differ, so a copy that is short or shifted shows up: byte
  // 4 is 31 and byte 5 is 38. The first int is then overwritten with `first`, which lands in
  // `enabled` of the launch settings.
  std::vector<unsigned char> r(RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES);
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<unsigned char>(i * 7 + 3);
  std::memcpy(r.data(), &first, sizeof first);
  return r;
}

TEST(LobbyLaunch, RequestCopiedThroughTheRealProvider) {
  // Declared before the room, so it is destroyed after it: the model holds the provider's pointer
  // and must go before the runtime is reset.
  RealProvider mods;
  Room room;
  room.m->mod_provider = mod_runtime_launcher_provider();
  // Filled with a value that is not zero, so bytes the launch leaves untouched can be told from
  // bytes it clears.
  std::memset(&room.m->settings.netplay_launch, 0xEE, sizeof room.m->settings.netplay_launch);
  room.fake.launch_request = launch_request(1);
  np_try_launch(room.m.get());
  EXPECT_EQ(std::memcmp(&room.m->settings.netplay_launch, room.fake.launch_request.data(),
                        RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES),
            0);
  // Nothing of the earlier request stays behind the new one.
  const auto* tail = reinterpret_cast<const unsigned char*>(&room.m->settings.netplay_launch);
  // The settings type may be larger than the request; whatever lies past the copied part has to
  // read 0.
  for (size_t i = RIRAVU_NETPLAY_LAUNCH_REQUEST_BYTES; i < sizeof(PsxNetplayConfig); ++i) EXPECT_EQ(tail[i], 0) << i;
  EXPECT_EQ(room.fake.count("launch_started"), 1);
  EXPECT_EQ(room.m->exit_action, 1);
  EXPECT_EQ(std::string(room.m->lobby_status), "");
}

// The mods are committed before anything of the launch is written or announced, so a refusal
// leaves the settings, the exit action and the table as they were and only sets the two status
// texts.
TEST(LobbyLaunch, RefusedCommitStartsNothing) {
  RealProvider mods;
  mods.refusing();
  Room room;
  room.m->mod_provider = mod_runtime_launcher_provider();
  room.fake.launch_request = launch_request(1);
  // Keeps what is printed during the refusal out of the test log. The second call ends the
  // capture, and its text is dropped on purpose.
  testing::internal::CaptureStdout();
  np_try_launch(room.m.get());
  testing::internal::GetCapturedStdout();
  const std::string why = room.m->mod_status;
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(why, mod_runtime_launcher_provider()->error(nullptr));
  std::string status = "Cannot start: " + why;
  // The status line is cut at 159 characters. The minimum matters because resizing to a larger
  // size would pad the expected string with null characters.
  status.resize(std::min<size_t>(status.size(), 159));
  EXPECT_EQ(std::string(room.m->lobby_status), status);
  EXPECT_EQ(room.fake.count("launch_started"), 0);
  EXPECT_EQ(room.m->exit_action, 0);
  EXPECT_EQ(room.m->settings.netplay_launch.enabled, 0);
}

// The first int decides: 0 means no launch, and another value such as -1 starts one and is copied
// unchanged. With no provider there are no mods to commit and the launch goes straight through.
TEST(LobbyLaunch, IgnoredRequestsAndTheProviderlessCase) {
  struct Case {
    const char* label;
    std::vector<unsigned char> request;  // empty: launch_request_get fills nothing
    bool starts;
  };
  const Case cases[] = {
      {"first field 0", launch_request(0), false},
      {"nothing filled", {}, false},
      {"valid, no provider", launch_request(-1), true},
  };
  for (const Case& c : cases) {
    Room room;
    room.fake.launch_request = c.request;
    np_try_launch(room.m.get());
    EXPECT_EQ(room.fake.count("launch_started"), c.starts ? 1 : 0) << c.label;
    EXPECT_EQ(room.m->exit_action, c.starts ? 1 : 0) << c.label;
    EXPECT_EQ(room.m->settings.netplay_launch.enabled, c.starts ? -1 : 0) << c.label;
  }
  // Without the table's getter, or without the table, nothing is asked.
  Room room;
  room.fake.launch_request = launch_request(1);
  // The callbacks and the waiting request are both still in place, so this flag alone has to stop
  // the call.
  room.m->netplay_available = 0;
  np_try_launch(room.m.get());
  EXPECT_EQ(room.fake.count("launch_request_get"), 0);
  EXPECT_EQ(room.m->exit_action, 0);
}

// The request is there from the start; the room leaves it alone until the table says the launch is
// ready.
TEST_F(LobbyRoomView, LaunchReadyHandsTheRequestOver) {
  Room room;
  room.seats({"Ana", "Bo"}, 0, 0);
  room.fake.launch_request = launch_request(1);
  room.fake.ret["launch_ready"] = 0;
  drawn(room);
  EXPECT_EQ(room.m->exit_action, 0);
  room.fake.ret["launch_ready"] = 1;
  drawn(room);
  EXPECT_EQ(room.m->exit_action, 1);
  // Two frames are drawn with the launch still ready, so the hand-over may happen more than once
  // here.
  EXPECT_GE(room.fake.count("launch_started"), 1);
}

// --- the read-only field -------------------------------------------------------

TEST_F(LobbyRoomView, ReadOnlyFieldShowsItsTextBounded) {
  char text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};  // not terminated
  // The capacity passed is 3 although the array has 8 bytes. The text has no terminator, so the
  // field must stop at the given size: "abc" is shown and "abcd" is not.
  auto body = [&] { np_copyable_readonly_input("##addr", text, 3, g_th); };
  ui_.frames(2, body);
  EXPECT_TRUE(ui_.find_text("abc", nullptr));
  EXPECT_FALSE(ui_.find_text("abcd", nullptr));
  const std::vector<UiFrames::DrawnText> at = ui_.drawn("abc");
  ASSERT_FALSE(at.empty());
  EXPECT_EQ(at[0].colour, ImGui::GetColorU32(lobby_col(g_th->text_dim)));
  // Typing into it changes nothing.
  ui_.click_item("##addr", body);
  ui_.type("zz", body);
  // Built with an explicit length because the array has no terminator. All eight bytes are
  // compared, including those past the given capacity.
  EXPECT_EQ(std::string(text, 8), "abcdefgh");
}

// --- rendering -----------------------------------------------------------------

TEST_F(LobbyRoomView, FourMemberRoomAsPng) {
  // One room that shows many row states at once: host, connected guest with latency and a card,
  // waiting guest, open seat, watcher, open spectator slot and a status message.
  Room room;
  room.fake.ret["room_size"] = 4;
  room.spectators(2, 8);
  room.seats({"Ana", "Bo", "Cy"}, 0, 0);
  room.spectator(8, "Dee");
  // `members` is indexed in the order of adding, not by slot. Here the first three seats were
  // filled without a gap, so index 1 is Bo in P2.
  room.fake.members[1].latency_ms = 42;
  room.fake.members[1].card_capable = room.fake.members[1].has_card = room.fake.members[1].card_offered = 1;
  room.fake.ret["guest_cards_allowed"] = 1;
  std::strcpy(room.m->lobby_status, "Could not move Cy to P4.");
  const std::string text = drawn(room);
  for (const char* want : {"PLAYERS  3 / 4 seated", "Ana", "Bo", "Cy", "Dee", "42 ms", "Open slot", "Open seat",
                           "Host", "Connected", "Watching", "Waiting", "Could not move Cy to P4."})
    EXPECT_TRUE(has(text, want)) << want << "\n" << text;
  test_support::TempDir dir("skarvel-lobby-png");
  const std::string png = (dir.path() / "lobby.png").string();
  // Writes out the frame drawn just above, so the text checks and the picture describe the same
  // room.
  ASSERT_TRUE(ui_.save_png(png));
  // An outside program reads the file back: an exit code of 0 means it accepts the PNG. Its output
  // goes to a text file that is printed if the check fails.
  EXPECT_EQ(test_files::run_program({"/usr/bin/pngcheck", "-q", png}, dir.path() / "pngcheck.txt"), 0)
      << test_files::read_text(dir.path() / "pngcheck.txt");
}

}  // namespace
