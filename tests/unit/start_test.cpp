// GDLaurelkeep.start as the trophy library sees it: the callbacks handed over before every
// start, the save directory in the library's form, the flag, and the answer passed back.
#include "LoadedPlugin.h"

#include <string>
#include <vector>

namespace {

using fake::Var;
using laurelkeep_double::Callbacks;
using laurelkeep_double::Function;

class Start : public LoadedPlugin {
protected:
	// The script's view: what start returned, as a bool (a non-bool fails the test).
	bool start(const fake::Instance &p_instance, bool p_server, const std::string &p_savedir) {
		const fake::CallResult r = call(p_instance, "start", { Var::boolean(p_server), Var::string(p_savedir) });
		EXPECT_EQ(r.result.type, GODOT_VARIANT_TYPE_BOOL) << "start must answer with a bool";
		return r.result.b;
	}
};

bool same(const Callbacks &p_a, const Callbacks &p_b) {
	return p_a.size == p_b.size && p_a.open == p_b.open && p_a.read == p_b.read && p_a.close == p_b.close;
}

// Every start hands the callbacks over first, also when they were handed over already,
// and answers with its own start's result.
TEST_F(Start, HandsOverTheSameCallbacksBeforeEveryStart) {
	const fake::Instance first = make();
	const fake::Instance second = make();
	Callbacks seen;
	for (bool two_objects : { false, true }) {
		SCOPED_TRACE(two_objects ? "two objects" : "one object");
		laurelkeep_double::reset();
		laurelkeep_double::push_start_result(true);
		laurelkeep_double::push_start_result(false);

		EXPECT_TRUE(start(first, false, "a"));
		EXPECT_FALSE(start(two_objects ? second : first, true, "b"));

		EXPECT_EQ(laurelkeep_double::functions(), (std::vector<Function>{ Function::SET_READ, Function::START, Function::SET_READ, Function::START }));
		for (const laurelkeep_double::Call &c : laurelkeep_double::calls()) {
			if (c.function != Function::SET_READ) {
				continue;
			}
			EXPECT_NE(c.callbacks.size, nullptr);
			EXPECT_NE(c.callbacks.open, nullptr);
			EXPECT_NE(c.callbacks.read, nullptr);
			EXPECT_NE(c.callbacks.close, nullptr);
			if (!seen.size) {
				seen = c.callbacks;
			}
			EXPECT_TRUE(same(c.callbacks, seen)) << "every start, on any object, hands over the same four";
		}
	}
}

struct DirCase {
	const char *name;
	std::string given;
	std::string expected;
};

void PrintTo(const DirCase &p_case, std::ostream *p_os) {
	*p_os << p_case.name;
}

class StartDirectory : public Start, public ::testing::WithParamInterface<DirCase> {};

// The library takes a directory that is empty or ends in "/", borrowed for the call; the
// engine's UTF-8 copy is given back before the library sees anything.
TEST_P(StartDirectory, ReachesTheLibraryInItsForm) {
	const DirCase &c = GetParam();
	const fake::Instance owner = make();
	const int allocs_before = engine.live_allocs();
	const int char_strings_before = engine.live_char_strings();
	bool hooked = false;
	laurelkeep_double::on_call([&](const laurelkeep_double::Call &p_call) {
		if (p_call.function != Function::START) {
			return;
		}
		hooked = true;
		ASSERT_EQ(p_call.texts.size(), 1u);
		EXPECT_NE(p_call.texts[0].pointer, nullptr) << "an empty directory is an empty string, never null";
		EXPECT_FALSE(engine.is_live_alloc(p_call.texts[0].pointer)) << "the engine's UTF-8 copy reached the library";
		EXPECT_EQ(engine.live_allocs(), allocs_before) << "the UTF-8 copy is given back once copied";
	});

	EXPECT_TRUE(start(owner, false, c.given));

	EXPECT_TRUE(hooked);
	const laurelkeep_double::Call *s = laurelkeep_double::last(Function::START);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->texts[0].text, c.expected);
	EXPECT_EQ(s->values, (std::vector<int64_t>{ 0 }));
	EXPECT_EQ(engine.live_allocs(), allocs_before) << engine.live_summary();
	EXPECT_EQ(engine.live_char_strings(), char_strings_before);
}

INSTANTIATE_TEST_SUITE_P(Forms, StartDirectory,
						 ::testing::Values(
								 DirCase{ "Empty", "", "" },
								 DirCase{ "NoSlash", "a", "a/" },
								 DirCase{ "Slash", "a/", "a/" },
								 DirCase{ "TwoSlashes", "a//", "a//" },
								 DirCase{ "Root", "/", "/" },
								 DirCase{ "Backslash", "x\\", "x\\/" },
								 DirCase{ "TwoByteEnding", "dossier/\xc3\xa9", "dossier/\xc3\xa9/" },
								 DirCase{ "ThreeByteEnding", "\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96", "\xe3\x82\xbb\xe3\x83\xbc\xe3\x83\x96/" },
								 DirCase{ "FourByteEnding", "saves/\xf0\x9f\x8f\x86", "saves/\xf0\x9f\x8f\x86/" },
								 DirCase{ "EnginePath", "user://saves", "user://saves/" },
								 DirCase{ "Long", std::string(5000, 'd'), std::string(5000, 'd') + "/" }),
						 [](const ::testing::TestParamInfo<DirCase> &p_info) { return std::string(p_info.param.name); });

TEST_F(Start, PassesServerAsZeroOrOne) {
	const fake::Instance owner = make();
	for (bool server : { false, true }) {
		SCOPED_TRACE(server ? "server" : "not server");
		start(owner, server, "saves");
		const laurelkeep_double::Call *s = laurelkeep_double::last(Function::START);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->values, (std::vector<int64_t>{ server ? 1 : 0 }));
	}
}

TEST_F(Start, ReturnsAFalseAnswerAndCallsNothingMore) {
	const fake::Instance owner = make();
	laurelkeep_double::push_start_result(false);

	EXPECT_FALSE(start(owner, false, "saves"));

	EXPECT_EQ(laurelkeep_double::functions(), (std::vector<Function>{ Function::SET_READ, Function::START }));
	EXPECT_TRUE(engine.errors().empty());
}

// start neither needs nor changes the game: the next trophy call carries the id that
// setGameFromFile left (or -1 when there was none), whatever start answered.
TEST_F(Start, LeavesTheGameIdAlone) {
	struct Case {
		const char *name;
		bool set_game;
		bool answer;
		int64_t expected_id;
	};
	const Case cases[] = {
		{ "no game, true start", false, true, -1 },
		{ "no game, false start", false, false, -1 },
		{ "game 7, true start", true, true, 7 },
		{ "game 7, false start", true, false, 7 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const fake::Instance owner = make();
		if (c.set_game) {
			laurelkeep_double::push_game_id(7);
			call(owner, "setGameFromFile", { Var::string("game.txt"), Var::string("res://data") });
		}
		laurelkeep_double::push_start_result(c.answer);
		start(owner, true, "");
		call(owner, "setTrophy", { Var::string("first") });

		const laurelkeep_double::Call *t = laurelkeep_double::last(Function::SET_TROPHY);
		ASSERT_NE(t, nullptr);
		ASSERT_FALSE(t->values.empty());
		EXPECT_EQ(t->values[0], c.expected_id);
	}
}

// With no memory for the UTF-8 copy the callbacks are handed over all the same, the library
// is not started, and the script gets false.
TEST_F(Start, WithoutMemoryForTheCopyDoesNotStart) {
	const fake::Instance owner = make();
	for (const char *dir : { "", "saves" }) {
		SCOPED_TRACE(std::string("directory \"") + dir + "\"");
		laurelkeep_double::reset();
		const int allocs_before = engine.live_allocs();
		const int alloc_calls_before = engine.alloc_calls();
		// The first allocation after the callbacks are handed over is the UTF-8 copy's.
		laurelkeep_double::on_call([&](const laurelkeep_double::Call &p_call) {
			if (p_call.function == Function::SET_READ) {
				engine.fail_next_allocs(1);
			}
		});

		EXPECT_FALSE(start(owner, true, dir));

		laurelkeep_double::on_call(nullptr);
		engine.allow_all_allocs();
		EXPECT_GT(engine.alloc_calls(), alloc_calls_before) << "the copy was never asked for";
		EXPECT_EQ(laurelkeep_double::functions(), (std::vector<Function>{ Function::SET_READ }));
		EXPECT_NE(laurelkeep_double::callbacks().read, nullptr);
		EXPECT_EQ(engine.live_allocs(), allocs_before) << engine.live_summary();
	}
}

} // namespace
