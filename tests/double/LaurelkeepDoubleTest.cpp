// The trophy library's stand-in on its own: what it records and how it answers.
#include "LaurelkeepDouble.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ld = laurelkeep_double;

uint64_t size_callback(const char *) {
	return 3;
}
void *open_callback(const char *) {
	return nullptr;
}
uint64_t read_callback(void *, void *, uint64_t) {
	return 0;
}
void close_callback(void *) {}

class LaurelkeepDoubleTest : public ::testing::Test {
protected:
	void SetUp() override { ld::reset(); }
	// Also drops the hook, which in the last test holds references to locals that are gone by now.
	void TearDown() override { ld::reset(); }
};

TEST_F(LaurelkeepDoubleTest, RecordsEveryCallWithItsArguments) {
	LaurelkeepSetRead(&size_callback, &open_callback, &read_callback, &close_callback);
	const char savedir[] = "save/";
	EXPECT_TRUE(LaurelkeepStart(true, savedir));
	EXPECT_EQ(LaurelkeepSetGameFromFile("game.json", nullptr), 0);
	// Starts as true so that a stray write of false would show, and so that the entry byte checked
	// below is 1.
	bool achieved = true;
	EXPECT_EQ(LaurelkeepGetTrophy(-1, "", &achieved), LAURELKEEP_OK);
	EXPECT_TRUE(achieved) << "unscripted reads leave the out-parameter alone";
	int32_t progress = 5;
	LaurelkeepGetTrophyStat(4, "stat", &progress);
	LaurelkeepSetTrophy(4, "t");
	LaurelkeepSetTrophyStat(4, "s", -9);

	const std::vector<ld::Function> expected = { ld::Function::SET_READ, ld::Function::START, ld::Function::SET_GAME_FROM_FILE,
												 ld::Function::GET_TROPHY, ld::Function::GET_TROPHY_STAT, ld::Function::SET_TROPHY, ld::Function::SET_TROPHY_STAT };
	EXPECT_EQ(ld::functions(), expected);
	EXPECT_EQ(ld::callbacks().read, &read_callback);
	EXPECT_EQ(ld::callbacks().close, &close_callback);

	// Index 1, since LaurelkeepSetRead was call 0. The references stay good because no further
	// library call follows in this test.
	const ld::Call &start = ld::calls()[1];
	EXPECT_EQ(start.values, (std::vector<int64_t>{ 1 }));
	EXPECT_EQ(start.texts[0].pointer, savedir);
	EXPECT_EQ(start.texts[0].text, "save/");
	const ld::Call &game = ld::calls()[2];
	EXPECT_EQ(game.texts[1].pointer, nullptr);
	const ld::Call *trophy = ld::last(ld::Function::GET_TROPHY);
	ASSERT_NE(trophy, nullptr);
	EXPECT_EQ(trophy->out, &achieved);
	EXPECT_EQ(trophy->out_on_entry, 1);
	EXPECT_EQ(trophy->values, (std::vector<int64_t>{ -1 }));
	EXPECT_EQ(ld::last(ld::Function::GET_TROPHY_STAT)->out_on_entry, 5);
	EXPECT_EQ(ld::last(ld::Function::SET_TROPHY_STAT)->values, (std::vector<int64_t>{ 4, -9 }));
	EXPECT_STREQ(ld::name_of(ld::Function::SET_GAME_FROM_FILE), "LaurelkeepSetGameFromFile");
}

TEST_F(LaurelkeepDoubleTest, AnswersAsScripted) {
	ld::push_start_result(false);
	// The first start takes the pushed false, the second this default.
	ld::set_start_default(false);
	ld::push_game_id(7);
	ld::set_game_id_default(-1);
	// A value together with a failure code shows that the two are answered independently.
	ld::push_trophy_answer({ true, LAURELKEEP_ETROPHY });
	ld::push_stat_answer({ -12, LAURELKEEP_OK });
	// Pushed once, so the second LaurelkeepSetTrophy falls back to LAURELKEEP_OK.
	ld::push_set_trophy_result(LAURELKEEP_ESAVE);
	EXPECT_FALSE(LaurelkeepStart(false, ""));
	EXPECT_FALSE(LaurelkeepStart(false, ""));
	EXPECT_EQ(LaurelkeepSetGameFromFile("a", "b"), 7);
	EXPECT_EQ(LaurelkeepSetGameFromFile("a", "b"), -1);
	bool achieved = false;
	EXPECT_EQ(LaurelkeepGetTrophy(0, "x", &achieved), LAURELKEEP_ETROPHY);
	EXPECT_TRUE(achieved);
	int32_t progress = 0;
	LaurelkeepGetTrophyStat(0, "x", &progress);
	EXPECT_EQ(progress, -12);
	EXPECT_EQ(LaurelkeepSetTrophy(0, "x"), LAURELKEEP_ESAVE);
	EXPECT_EQ(LaurelkeepSetTrophy(0, "x"), LAURELKEEP_OK);

	ld::reset();
	EXPECT_TRUE(ld::calls().empty());
	EXPECT_EQ(ld::callbacks().size, nullptr);
	// The default was set to false above, so true can only come from the restored initial value.
	EXPECT_TRUE(LaurelkeepStart(false, "")) << "reset brings the defaults back";
}

TEST_F(LaurelkeepDoubleTest, HookRunsInsideTheCall) {
	LaurelkeepSetRead(&size_callback, &open_callback, &read_callback, &close_callback);
	uint64_t size_seen = 0;
	std::string dir_seen;
	ld::on_call([&](const ld::Call &p_call) {
		if (p_call.function == ld::Function::SET_GAME_FROM_FILE) {
			// Works because LaurelkeepSetRead ran earlier; before it, this pointer would be null.
			size_seen = ld::callbacks().size(p_call.texts[0].pointer);
			dir_seen = p_call.texts[1].pointer; // still valid: the call has not returned
		}
	});
	std::string datadir = "data";
	LaurelkeepSetGameFromFile("g", datadir.c_str());
	EXPECT_EQ(size_seen, 3u);
	EXPECT_EQ(dir_seen, "data");
}

} // namespace
