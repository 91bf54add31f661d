/* Tests of the trophy calls: progress, unlocking, bad arguments, and calls from several threads. */
#include "support.h"

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lktest {
namespace {

// These tests drive the trophy calls on a freshly loaded game and compare the results as
// trophyState lines. SetUp loads three trophies under a new key, so no test inherits progress from
// another. The tests then cover clamping and unlocking, the error codes for bad arguments, and
// parallel use. The base fixture's TearDown adds its check of file handles to each of them.
class TrophyTest : public LibraryTest {
protected:
	void SetUp() override {
		LibraryTest::SetUp();
		// "single" names no goal and unlocks at 1, as the tests below show; "huge" has the largest
		// int32_t as its goal.
		game = load("game.txt", "game " + freshKey("trophies") + "\nsingle\nfive 5\nhuge 2147483647\n");
		ASSERT_GE(game, 0);
	}

	int32_t game = -1;
};

TEST_F(TrophyTest, ProgressIsClampedAndUnlockingIsForGood) {
	const struct {
		int32_t set;
		const char *state;
	} steps[] = {
		{ 3, "five=3" },
		{ 2, "five=2" }, // a locked trophy's progress may go down
		{ -7, "five=0" },
		{ INT32_MIN, "five=0" },
		{ 4, "five=4" },
		{ 6, "five=5!" }, // past the goal unlocks at the goal
		{ 1, "five=5!" }, // and nothing locks it again
		{ 0, "five=5!" },
		{ INT32_MIN, "five=5!" },
	};
	// The steps build on each other, so their order matters: those after 6 show the unlocked state
	// holding only because 6 went past the goal of 5.
	for (const auto &step : steps) {
		SCOPED_TRACE("set " + std::to_string(step.set));
		EXPECT_EQ(LaurelkeepSetTrophyStat(game, "five", step.set), LAURELKEEP_OK);
		EXPECT_EQ(trophyState(game, { "five" }), step.state);
	}
	EXPECT_EQ(trophyState(game, { "single", "huge" }), "single=0 huge=0") << "other trophies untouched";

	// No int32_t lies beyond this goal, so the unlock has to come at exactly the goal.
	EXPECT_EQ(LaurelkeepSetTrophyStat(game, "huge", INT32_MAX), LAURELKEEP_OK);
	EXPECT_EQ(trophyState(game, { "huge" }), "huge=2147483647!");
}

TEST_F(TrophyTest, SetTrophyUnlocksAtTheGoal) {
	// Starting from 2 shows that SetTrophy raises partial progress to the goal as well as setting
	// the flag.
	EXPECT_EQ(LaurelkeepSetTrophyStat(game, "five", 2), LAURELKEEP_OK);
	EXPECT_EQ(LaurelkeepSetTrophy(game, "five"), LAURELKEEP_OK);
	EXPECT_EQ(LaurelkeepSetTrophy(game, "single"), LAURELKEEP_OK);
	EXPECT_EQ(LaurelkeepSetTrophy(game, "single"), LAURELKEEP_OK) << "twice is fine";
	EXPECT_EQ(trophyState(game, { "single", "five", "huge" }), "single=1! five=5! huge=0");
	EXPECT_EQ(LaurelkeepSetTrophyStat(game, "single", 0), LAURELKEEP_OK);
	EXPECT_EQ(trophyState(game, { "single" }), "single=1!");
}

TEST_F(TrophyTest, BadArgumentsGiveCodesAndLeaveOutParametersAndStateAlone) {
	// A progress of 2 is the mark to compare with at the end: a stray write of 4 from the loop
	// would show as "five=4".
	ASSERT_EQ(LaurelkeepSetTrophyStat(game, "five", 2), LAURELKEEP_OK);
	// The pair of -1 and null expects EARG, so a null name is reported ahead of an unknown game.
	// The near misses of "five" require a whole, case-sensitive match.
	const struct {
		int32_t game;
		const char *name;
		int code;
	} cases[] = {
		{ game, nullptr, LAURELKEEP_EARG },
		{ -1, nullptr, LAURELKEEP_EARG },
		{ game, "", LAURELKEEP_ETROPHY },
		{ game, "nope", LAURELKEEP_ETROPHY },
		{ game, "fiv", LAURELKEEP_ETROPHY },
		{ game, "five ", LAURELKEEP_ETROPHY },
		{ game, "FIVE", LAURELKEEP_ETROPHY },
		{ -1, "five", LAURELKEEP_EGAME },
		{ INT32_MIN, "five", LAURELKEEP_EGAME },
		{ game + 100000, "five", LAURELKEEP_EGAME },
		{ INT32_MAX, "five", LAURELKEEP_EGAME },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE("game " + std::to_string(c.game) + ", name " + (c.name ? "\"" + std::string(c.name) + "\"" : "null"));
		// Both start at values the library would not give for a locked trophy at 2, so any write
		// to them on failure is noticed.
		bool achieved = true;
		int32_t progress = 12345;
		EXPECT_EQ(LaurelkeepGetTrophy(c.game, c.name, &achieved), c.code);
		EXPECT_EQ(LaurelkeepGetTrophyStat(c.game, c.name, &progress), c.code);
		EXPECT_TRUE(achieved);
		EXPECT_EQ(progress, 12345);
		EXPECT_EQ(LaurelkeepSetTrophy(c.game, c.name), c.code);
		EXPECT_EQ(LaurelkeepSetTrophyStat(c.game, c.name, 4), c.code);
	}
	EXPECT_EQ(LaurelkeepGetTrophy(game, "five", nullptr), LAURELKEEP_EARG);
	EXPECT_EQ(LaurelkeepGetTrophyStat(game, "five", nullptr), LAURELKEEP_EARG);
	EXPECT_EQ(LaurelkeepGetTrophy(-1, "five", nullptr), LAURELKEEP_EARG);
	EXPECT_EQ(trophyState(game, { "single", "five", "huge" }), "single=0 five=2 huge=0");
}

// The lock must cover the callbacks as well as the state: the test callbacks count a
// fault when two calls on one handle overlap. Each thread loads games of its own while
// the others change theirs, so the list of games grows under their feet.
TEST_F(TrophyTest, CallsFromSeveralThreadsTakeTurns) {
	const int thread_count = 4;
	const int game_count = 40;
	const std::string base = freshKey("threads");
	// All 160 files are written before a thread starts. Each has its own key, so each load should
	// give a separate game.
	for (int t = 0; t < thread_count; t++) {
		for (int g = 0; g < game_count; g++) {
			const std::string name = std::to_string(t) + "-" + std::to_string(g);
			scratch.write(name + ".txt", "game " + base + "-" + name + "\ncount 1000\n");
		}
	}
	// Sized in full beforehand: each thread writes only its own row, so nothing is reallocated and
	// ids needs no lock. The filler -2 fails the check for ids of at least 0 if a slot is never
	// set.
	std::vector<std::vector<int32_t>> ids(thread_count, std::vector<int32_t>(game_count, -2));
	std::vector<std::thread> threads;
	for (int t = 0; t < thread_count; t++) {
		// t is copied because the loop goes on changing it while the thread runs.
		threads.emplace_back([t, &ids]() {
			for (int g = 0; g < game_count; g++) {
				const std::string file = std::to_string(t) + "-" + std::to_string(g) + ".txt";
				const int32_t id = LaurelkeepSetGameFromFile(file.c_str(), "test://");
				ids[t][g] = id;
				for (int step = 1; step <= 20; step++) {
					int32_t progress = 0;
					LaurelkeepSetTrophyStat(id, "count", step);
					// Reads the thread's first game, which was loaded before the list grew, so
					// older entries are used while new ones are added.
					LaurelkeepGetTrophyStat(ids[t][0], "count", &progress);
				}
			}
		});
	}
	// The joins make the threads' writes to ids visible here; before them, reading ids would be a
	// data race.
	for (std::thread &thread : threads) {
		thread.join();
	}
	std::set<int32_t> distinct;
	for (int t = 0; t < thread_count; t++) {
		for (int g = 0; g < game_count; g++) {
			SCOPED_TRACE(std::to_string(t) + "-" + std::to_string(g));
			// The threads ignore the return codes, so a failed load first shows here.
			ASSERT_GE(ids[t][g], 0);
			distinct.insert(ids[t][g]);
			// The last step was 20 of a goal of 1000, so each game must stand at 20 and still be
			// locked.
			EXPECT_EQ(trophyState(ids[t][g], { "count" }), "count=20");
		}
	}
	// Two loads given the same id would leave fewer than 4 * 40 = 160 entries in the set.
	EXPECT_EQ(distinct.size(), static_cast<size_t>(thread_count * game_count));
}

} // namespace
} // namespace lktest
