// The five trophy members, reached through their script methods: what each hands the
// trophy library, which game id it passes, what it gives back, and what memory the texts
// it hands over cost.
#include "LoadedPlugin.h"

#include <climits>
#include <optional>

using fake::Var;
using laurelkeep_double::Function;

namespace {

class Trophies : public LoadedPlugin {
protected:
	// The game id each of the four trophy members passes, in the order getTrophy,
	// getTrophyStat, setTrophy, setTrophyStat; each is to make exactly one library call.
	std::vector<int64_t> ids_passed(const fake::Instance &p_object) {
		std::vector<int64_t> ids;
		const std::pair<const char *, Function> members[] = {
			{ "getTrophy", Function::GET_TROPHY },
			{ "getTrophyStat", Function::GET_TROPHY_STAT },
			{ "setTrophy", Function::SET_TROPHY },
			{ "setTrophyStat", Function::SET_TROPHY_STAT },
		};
		for (const auto &[method, function] : members) {
			const size_t before = laurelkeep_double::calls().size();
			call(p_object, method, { Var::string("first"), Var::integer(1) });
			EXPECT_EQ(laurelkeep_double::calls().size(), before + 1) << method;
			const laurelkeep_double::Call *c = laurelkeep_double::last(function);
			ids.push_back(c && !c->values.empty() ? c->values[0] : INT64_MIN);
		}
		return ids;
	}

	void set_game(const fake::Instance &p_object, int32_t p_id) {
		laurelkeep_double::push_game_id(p_id);
		const fake::CallResult r = call(p_object, "setGameFromFile", { Var::string("game.txt"), Var::string("data") });
		EXPECT_EQ(r.result, Var::nil()) << "the script learns nothing of the game id";
	}

	static std::vector<int64_t> four(int64_t p_id) { return { p_id, p_id, p_id, p_id }; }
};

TEST_F(Trophies, GameIdIsMinusOneUntilSetThenTheLatestResult) {
	const fake::Instance object = make();
	EXPECT_EQ(ids_passed(object), four(-1));
	for (const int32_t id : { 0, 7, -1, INT32_MAX }) {
		SCOPED_TRACE(id);
		set_game(object, id);
		EXPECT_EQ(ids_passed(object), four(id));
	}
}

TEST_F(Trophies, TwoObjectsKeepTheirGamesApart) {
	const fake::Instance a = make();
	const fake::Instance b = make();
	set_game(a, 3);
	EXPECT_EQ(ids_passed(b), four(-1));
	set_game(b, 9);
	EXPECT_EQ(ids_passed(a), four(3));
	EXPECT_EQ(ids_passed(b), four(9));
}

// Each member makes exactly one library call with its arguments as given, and nothing
// else: no engine object is touched and no file is read.
TEST_F(Trophies, EachMemberPassesItsArgumentsExactlyAsGiven) {
	struct Case {
		const char *method;
		std::vector<Var> args;
		Function function;
		std::vector<std::string> texts;
		std::vector<int64_t> values;
	};
	const Case cases[] = {
		{ "getTrophy", { Var::string("first") }, Function::GET_TROPHY, { "first" }, { -1 } },
		{ "getTrophyStat", { Var::string("first") }, Function::GET_TROPHY_STAT, { "first" }, { -1 } },
		{ "setTrophy", { Var::string("first") }, Function::SET_TROPHY, { "first" }, { -1 } },
		{ "setTrophyStat", { Var::string("first"), Var::integer(5) }, Function::SET_TROPHY_STAT, { "first" }, { -1, 5 } },
		{ "setTrophyStat", { Var::string("first"), Var::integer(0) }, Function::SET_TROPHY_STAT, { "first" }, { -1, 0 } },
		{ "setTrophyStat", { Var::string("first"), Var::integer(-1) }, Function::SET_TROPHY_STAT, { "first" }, { -1, -1 } },
		{ "setTrophyStat", { Var::string("first"), Var::integer(INT32_MIN) }, Function::SET_TROPHY_STAT, { "first" }, { -1, INT32_MIN } },
		{ "setTrophyStat", { Var::string("first"), Var::integer(INT32_MAX) }, Function::SET_TROPHY_STAT, { "first" }, { -1, INT32_MAX } },
		// The data directory gets no slash, unlike start's save directory.
		{ "setGameFromFile", { Var::string("game.txt"), Var::string("data") }, Function::SET_GAME_FROM_FILE, { "game.txt", "data" }, {} },
		{ "setGameFromFile", { Var::string("game.txt"), Var::string("data/") }, Function::SET_GAME_FROM_FILE, { "game.txt", "data/" }, {} },
		{ "setGameFromFile", { Var::string("game.txt"), Var::string("") }, Function::SET_GAME_FROM_FILE, { "game.txt", "" }, {} },
		{ "setGameFromFile", { Var::string(""), Var::string("") }, Function::SET_GAME_FROM_FILE, { "", "" }, {} },
		{ "setGameFromFile", { Var::string("res://games/a.game"), Var::string("user://") }, Function::SET_GAME_FROM_FILE, { "res://games/a.game", "user://" }, {} },
		{ "setGameFromFile", { Var::string("/abs/a.game"), Var::string(" spaced dir ") }, Function::SET_GAME_FROM_FILE, { "/abs/a.game", " spaced dir " }, {} },
	};
	for (const Case &row : cases) {
		SCOPED_TRACE(row.method + ::testing::PrintToString(row.args));
		laurelkeep_double::reset();
		engine.clear_calls();
		const fake::Instance object = make();

		call(object, row.method, row.args);

		EXPECT_EQ(laurelkeep_double::functions(), std::vector<Function>{ row.function });
		const laurelkeep_double::Call *c = laurelkeep_double::last(row.function);
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(texts_of(*c), row.texts);
		EXPECT_EQ(c->values, row.values);
		EXPECT_TRUE(engine.calls().empty()) << "no engine object is used";
		EXPECT_TRUE(engine.errors().empty());
	}
}

TEST_F(Trophies, ReadsReturnTheOutParameterAsTheLibraryLeftIt) {
	struct Case {
		const char *label;
		const char *method;
		std::optional<int32_t> write; // a bool for getTrophy
		int code;
		Var result;
	};
	// Written rows come first: a member that forgot to set its local would then likely
	// find the previous call's value on the stack.
	const Case cases[] = {
		{ "written true", "getTrophy", 1, LAURELKEEP_OK, Var::boolean(true) },
		{ "written true, the code ignored", "getTrophy", 1, LAURELKEEP_ESAVE, Var::boolean(true) },
		{ "written false", "getTrophy", 0, LAURELKEEP_OK, Var::boolean(false) },
		{ "untouched", "getTrophy", std::nullopt, LAURELKEEP_OK, Var::boolean(false) },
		{ "untouched, an error code", "getTrophy", std::nullopt, LAURELKEEP_ETROPHY, Var::boolean(false) },
		{ "written 1234567", "getTrophyStat", 1234567, LAURELKEEP_OK, Var::integer(1234567) },
		{ "written -9, the code ignored", "getTrophyStat", -9, LAURELKEEP_EGAME, Var::integer(-9) },
		{ "untouched", "getTrophyStat", std::nullopt, LAURELKEEP_OK, Var::integer(0) },
		{ "untouched, an error code", "getTrophyStat", std::nullopt, LAURELKEEP_EGAME, Var::integer(0) },
	};
	const fake::Instance object = make();
	for (const Case &row : cases) {
		SCOPED_TRACE(std::string(row.method) + ", " + row.label);
		laurelkeep_double::reset();
		const bool trophy = std::string(row.method) == "getTrophy";
		if (trophy) {
			laurelkeep_double::push_trophy_answer({ row.write ? std::optional<bool>(*row.write != 0) : std::nullopt, row.code });
		} else {
			laurelkeep_double::push_stat_answer({ row.write, row.code });
		}

		const fake::CallResult r = call(object, row.method, { Var::string("first") });

		EXPECT_EQ(r.result, row.result);
		const laurelkeep_double::Call *c = laurelkeep_double::last(trophy ? Function::GET_TROPHY : Function::GET_TROPHY_STAT);
		ASSERT_NE(c, nullptr);
		EXPECT_NE(c->out, nullptr);
		EXPECT_EQ(c->out_on_entry, 0) << "false or 0 before the call";
	}
}

TEST_F(Trophies, TextsReachTheLibraryAsTheirUtf8BytesAndStayValid) {
	const std::string names[] = {
		"",
		"Épée d'or",
		"日本語のトロフィー",
		"\xF0\x9F\x8F\x86 cup",
		"tab\there",
	};
	struct Kept {
		const char *pointer;
		std::string text;
	};
	std::vector<Kept> kept;
	const fake::Instance object = make();
	const auto take = [&kept](const laurelkeep_double::Call *p_call) {
		ASSERT_NE(p_call, nullptr);
		for (const laurelkeep_double::Text &t : p_call->texts) {
			kept.push_back({ t.pointer, t.text });
		}
	};
	for (const std::string &name : names) {
		SCOPED_TRACE(::testing::PrintToString(name));
		laurelkeep_double::reset();
		call(object, "getTrophy", { Var::string(name) });
		call(object, "getTrophyStat", { Var::string(name) });
		call(object, "setTrophy", { Var::string(name) });
		call(object, "setTrophyStat", { Var::string(name), Var::integer(2) });
		call(object, "setGameFromFile", { Var::string(name), Var::string(name + "/dir") });
		ASSERT_EQ(laurelkeep_double::calls().size(), 5u);
		for (const laurelkeep_double::Call &c : laurelkeep_double::calls()) {
			take(&c);
			ASSERT_NE(c.texts.at(0).pointer, nullptr) << "an empty name is an empty string, never null";
			EXPECT_EQ(c.texts.at(0).text, name);
		}
		EXPECT_EQ(laurelkeep_double::last(Function::SET_GAME_FROM_FILE)->texts.at(1).text, name + "/dir");
	}
	// The library may keep what it was given for the rest of the process: every pointer
	// still holds its text, NUL-terminated, after the object is gone.
	engine.destroy(object);
	for (const Kept &k : kept) {
		ASSERT_NE(k.pointer, nullptr);
		EXPECT_EQ(std::string(k.pointer), k.text);
		EXPECT_FALSE(engine.is_live_alloc(k.pointer)) << "the engine's conversion buffer is given back";
	}
}

TEST_F(Trophies, TheSameTextIsTheSamePointerAndDifferentTextsDiffer) {
	const fake::Instance a = make();
	const fake::Instance b = make();
	call(a, "getTrophy", { Var::string("alpha") });
	call(a, "getTrophy", { Var::string("alpha") });
	call(b, "setTrophyStat", { Var::string("alpha"), Var::integer(1) });
	call(a, "setGameFromFile", { Var::string("alpha"), Var::string("beta") });
	call(b, "setTrophy", { Var::string("beta") });
	call(b, "getTrophyStat", { Var::string("alphabet") });

	const std::vector<laurelkeep_double::Call> &calls = laurelkeep_double::calls();
	ASSERT_EQ(calls.size(), 6u);
	const char *alpha = calls[0].texts[0].pointer;
	const char *beta = calls[3].texts[1].pointer;
	EXPECT_EQ(calls[1].texts[0].pointer, alpha);
	EXPECT_EQ(calls[2].texts[0].pointer, alpha);
	EXPECT_EQ(calls[3].texts[0].pointer, alpha);
	EXPECT_EQ(calls[4].texts[0].pointer, beta);
	EXPECT_NE(alpha, beta);
	EXPECT_NE(calls[5].texts[0].pointer, alpha);
	EXPECT_STREQ(calls[5].texts[0].pointer, "alphabet");
}

// The trophy calls ask nothing of the engine's allocator: with it failing, every member
// still reaches the library with its texts, and no engine block is left behind.
TEST_F(Trophies, TrophyCallsNeedNoEngineAllocation) {
	const struct {
		const char *method;
		std::vector<Var> args;
		Function function;
	} cases[] = {
		{ "getTrophy", { Var::string("first") }, Function::GET_TROPHY },
		{ "getTrophyStat", { Var::string("first") }, Function::GET_TROPHY_STAT },
		{ "setTrophy", { Var::string("first") }, Function::SET_TROPHY },
		{ "setTrophyStat", { Var::string("first"), Var::integer(4) }, Function::SET_TROPHY_STAT },
		{ "setGameFromFile", { Var::string("game.txt"), Var::string("data") }, Function::SET_GAME_FROM_FILE },
	};
	const fake::Instance object = make();
	for (const auto &row : cases) {
		SCOPED_TRACE(row.method);
		laurelkeep_double::reset();
		const int allocs = engine.live_allocs();
		engine.fail_next_allocs(1000);
		call(object, row.method, row.args);
		engine.allow_all_allocs();

		EXPECT_EQ(laurelkeep_double::count(row.function), 1);
		EXPECT_EQ(engine.live_allocs(), allocs);
	}
}

// A game that asks for a trophy every frame: the engine's allocator, strings and variants
// end where they began, and the library keeps getting the one copy of the name. 200,000
// calls show a cost per call as plainly as a million would, which takes half a minute
// under AddressSanitizer.
TEST_F(Trophies, AskingTheSameNameOverAndOverCostsNoMemory) {
	constexpr int CALLS = 200000;
	constexpr int BATCH = 10000; // the double's records are cleared between batches
	const fake::Instance object = make();
	const int allocs = engine.live_allocs();
	call(object, "getTrophy", { Var::string("every frame") });
	EXPECT_EQ(engine.live_allocs(), allocs) << "not even on first use";
	const char *pointer = laurelkeep_double::last(Function::GET_TROPHY)->texts[0].pointer;
	const std::string live = engine.live_summary();

	int reached = 0;
	bool same_pointer = true;
	for (int done = 0; done < CALLS; done += BATCH) {
		laurelkeep_double::reset();
		for (int i = 0; i < BATCH; i++) {
			call(object, "getTrophy", { Var::string("every frame") });
		}
		reached += laurelkeep_double::count(Function::GET_TROPHY);
		same_pointer = same_pointer && laurelkeep_double::last(Function::GET_TROPHY)->texts[0].pointer == pointer;
	}

	EXPECT_EQ(reached, CALLS);
	EXPECT_TRUE(same_pointer);
	EXPECT_EQ(engine.live_summary(), live);
	EXPECT_TRUE(engine.errors().empty());
}

} // namespace
