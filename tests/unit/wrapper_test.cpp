// The six script-method wrappers: how the script's variants become the members' arguments,
// how results go back, and how calls the wrappers cannot serve are refused.
#include "LoadedPlugin.h"
#include "plugin_tests_support.h"

#include <gmock/gmock.h>

#include <climits>
#include <functional>

using fake::Var;
using laurelkeep_double::Function;
using ::testing::HasSubstr;

namespace {

// The library call a script call is to make: the function, its texts and its scalars (the
// game id first, for the trophy calls).
struct LibraryCall {
	Function function;
	// In argument order, as UTF-8 bytes; for setGameFromFile the file comes first and the data
	// directory second.
	std::vector<std::string> texts;
	// Empty for setGameFromFile, whose call carries no scalar; { -1, 5 } for setTrophyStat with
	// the value 5 on an object that has no game yet.
	std::vector<int64_t> values;
};

// One script method as the refusal tests need it: enough to build a call that is right in every
// respect but the one under test.
struct Method {
	const char *name;
	// The number of arguments the method requires, which is also the number its refusal message
	// must quote. Each row of METHODS keeps args at exactly this length.
	int arity;
	std::vector<Var> args; // a well-typed set
};

// Both refusal tests walk this table, so a row added here is covered by each of them.
const std::vector<Method> METHODS = {
	{ "start", 2, { Var::boolean(true), Var::string("saves/") } },
	{ "getTrophy", 1, { Var::string("first") } },
	{ "getTrophyStat", 1, { Var::string("first") } },
	{ "setGameFromFile", 2, { Var::string("game.txt"), Var::string("data") } },
	{ "setTrophy", 1, { Var::string("first") } },
	{ "setTrophyStat", 2, { Var::string("first"), Var::integer(3) } },
};

class Wrappers : public LoadedPlugin {
protected:
	// Checks that the script call reached the library as p_expected, and only so; start
	// hands over the file callbacks first.
	void expect_library_call(const LibraryCall &p_expected) {
		// The whole sequence of library calls is compared, not just the last one, so a repeated,
		// additional or misordered call fails too. For start the sequence is SET_READ, START.
		std::vector<Function> functions;
		if (p_expected.function == Function::START) {
			functions.push_back(Function::SET_READ);
		}
		functions.push_back(p_expected.function);
		EXPECT_EQ(laurelkeep_double::functions(), functions);
		const laurelkeep_double::Call *c = laurelkeep_double::last(p_expected.function);
		// Guards the dereferences below. A fatal assertion leaves only this helper; the calling
		// test carries on with its next check.
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(texts_of(*c), p_expected.texts);
		EXPECT_EQ(c->values, p_expected.values);
	}
};

TEST_F(Wrappers, ResultsComeBackAsTheirVariantsAndExtraArgumentsAreIgnored) {
	struct Case {
		const char *method;
		std::vector<Var> args;
		// Queues what the library double is to answer; it has to run before the script call that
		// consumes the answer. Rows whose library call gives nothing back queue nothing.
		std::function<void()> answer;
		Var result;
		LibraryCall library;
	};
	// The negative and extreme stats show that the sign survives the widening to the engine's
	// 64-bit integer: -7 must come back as -7, not as 4294967289. The start rows use directories
	// that already have the library's form, so the texts arrive unchanged.
	const Case cases[] = {
		{ "start", { Var::boolean(true), Var::string("saves/") }, [] { laurelkeep_double::push_start_result(true); }, Var::boolean(true), { Function::START, { "saves/" }, { 1 } } },
		{ "start", { Var::boolean(false), Var::string("") }, [] { laurelkeep_double::push_start_result(false); }, Var::boolean(false), { Function::START, { "" }, { 0 } } },
		{ "getTrophy", { Var::string("first") }, [] { laurelkeep_double::push_trophy_answer({ true }); }, Var::boolean(true), { Function::GET_TROPHY, { "first" }, { -1 } } },
		{ "getTrophy", { Var::string("first") }, [] { laurelkeep_double::push_trophy_answer({ false }); }, Var::boolean(false), { Function::GET_TROPHY, { "first" }, { -1 } } },
		{ "getTrophyStat", { Var::string("first") }, [] { laurelkeep_double::push_stat_answer({ 41 }); }, Var::integer(41), { Function::GET_TROPHY_STAT, { "first" }, { -1 } } },
		{ "getTrophyStat", { Var::string("first") }, [] { laurelkeep_double::push_stat_answer({ -7 }); }, Var::integer(-7), { Function::GET_TROPHY_STAT, { "first" }, { -1 } } },
		{ "getTrophyStat", { Var::string("first") }, [] { laurelkeep_double::push_stat_answer({ INT32_MIN }); }, Var::integer(INT32_MIN), { Function::GET_TROPHY_STAT, { "first" }, { -1 } } },
		{ "getTrophyStat", { Var::string("first") }, [] { laurelkeep_double::push_stat_answer({ INT32_MAX }); }, Var::integer(INT32_MAX), { Function::GET_TROPHY_STAT, { "first" }, { -1 } } },
		{ "setGameFromFile", { Var::string("game.txt"), Var::string("data") }, [] { laurelkeep_double::push_game_id(3); }, Var::nil(), { Function::SET_GAME_FROM_FILE, { "game.txt", "data" }, {} } },
		{ "setTrophy", { Var::string("first") }, [] {}, Var::nil(), { Function::SET_TROPHY, { "first" }, { -1 } } },
		{ "setTrophyStat", { Var::string("first"), Var::integer(5) }, [] {}, Var::nil(), { Function::SET_TROPHY_STAT, { "first" }, { -1, 5 } } },
	};
	for (const Case &row : cases) {
		// Each row runs once with its exact arguments and once with two more, so setTrophyStat is
		// called with 2 and then with 4. Both runs must give the same result and the same library
		// call.
		for (const int extra : { 0, 2 }) {
			SCOPED_TRACE(std::string(row.method) + " with " + std::to_string(row.args.size() + extra) + " arguments");
			// A copy, because the row is const and its second run needs the original arguments
			// again.
			std::vector<Var> args = row.args;
			if (extra > 0) {
				args.push_back(Var::string("extra"));
				args.push_back(Var::integer(99));
			}
			laurelkeep_double::reset();
			row.answer();
			const fake::Instance object = make(); // a fresh game id for each row
			// Taken after the object is made, so that the object counts on both sides of the
			// comparison and only what the call leaves behind can make a difference.
			const std::string live = engine.live_summary();

			const fake::CallResult r = call(object, row.method, args);

			EXPECT_EQ(r.result, row.result);
			// The comparison includes the extra arguments, which must come through as untouched as
			// the ones the method uses.
			EXPECT_EQ(r.args_after, args) << "the engine's values are only read";
			expect_library_call(row.library);
			EXPECT_EQ(engine.live_summary(), live) << "every temporary of the call is released";
			EXPECT_TRUE(engine.errors().empty());
		}
	}
}

TEST_F(Wrappers, ArgumentsOfOtherTypesAreConvertedAsVariantConvertsThem) {
	struct Case {
		const char *method;
		std::vector<Var> args;
		LibraryCall library;
	};
	// Truth follows the value: 5 and the non-empty string "x" become 1, while 0, nil and "" become
	// 0. A real loses its fraction towards zero, so -2.7 gives -2. Conversion comes before the
	// member's own work: the integer 5 as a directory turns into "5" and then gets its slash,
	// "5/".
	const Case cases[] = {
		{ "getTrophy", { Var::integer(42) }, { Function::GET_TROPHY, { "42" }, { -1 } } },
		{ "getTrophyStat", { Var::integer(-3) }, { Function::GET_TROPHY_STAT, { "-3" }, { -1 } } },
		{ "setTrophy", { Var::boolean(true) }, { Function::SET_TROPHY, { "True" }, { -1 } } },
		{ "setTrophy", { Var::nil() }, { Function::SET_TROPHY, { "Null" }, { -1 } } },
		{ "setTrophy", { Var::real(1.5) }, { Function::SET_TROPHY, { "1.5" }, { -1 } } },
		{ "setGameFromFile", { Var::integer(1), Var::boolean(false) }, { Function::SET_GAME_FROM_FILE, { "1", "False" }, {} } },
		{ "setTrophyStat", { Var::integer(7), Var::string("12") }, { Function::SET_TROPHY_STAT, { "7" }, { -1, 12 } } },
		{ "setTrophyStat", { Var::string("a"), Var::string("-8") }, { Function::SET_TROPHY_STAT, { "a" }, { -1, -8 } } },
		{ "setTrophyStat", { Var::string("a"), Var::boolean(true) }, { Function::SET_TROPHY_STAT, { "a" }, { -1, 1 } } },
		{ "setTrophyStat", { Var::string("a"), Var::nil() }, { Function::SET_TROPHY_STAT, { "a" }, { -1, 0 } } },
		{ "setTrophyStat", { Var::string("a"), Var::real(-2.7) }, { Function::SET_TROPHY_STAT, { "a" }, { -1, -2 } } },
		// The engine's integers are 64-bit; the member's int gets the low 32 bits.
		{ "setTrophyStat", { Var::string("a"), Var::integer((int64_t(1) << 32) + 5) }, { Function::SET_TROPHY_STAT, { "a" }, { -1, 5 } } },
		{ "start", { Var::integer(0), Var::string("s/") }, { Function::START, { "s/" }, { 0 } } },
		{ "start", { Var::integer(5), Var::string("s/") }, { Function::START, { "s/" }, { 1 } } },
		{ "start", { Var::string("x"), Var::string("s/") }, { Function::START, { "s/" }, { 1 } } },
		{ "start", { Var::string(""), Var::string("s/") }, { Function::START, { "s/" }, { 0 } } },
		{ "start", { Var::nil(), Var::string("") }, { Function::START, { "" }, { 0 } } },
		{ "start", { Var::boolean(true), Var::integer(5) }, { Function::START, { "5/" }, { 1 } } },
	};
	for (const Case &row : cases) {
		SCOPED_TRACE(row.method + ::testing::PrintToString(row.args));
		laurelkeep_double::reset();
		// A new object for each row keeps the expected game id at -1; on a shared one, the
		// setGameFromFile row could change the id that the later setTrophyStat rows pass.
		const fake::Instance object = make();

		const fake::CallResult r = call(object, row.method, row.args);

		expect_library_call(row.library);
		EXPECT_EQ(r.args_after, row.args);
		EXPECT_TRUE(engine.errors().empty()) << "a conversion is no error";
	}
}

// The wrappers read no entry at or past num_args: the fake hands them a heap array of
// exactly that many, so a read beyond shows under AddressSanitizer.
TEST_F(Wrappers, TooFewArgumentsAreRefusedWithOneErrorAndNoCall) {
	// One object serves every refused call, so that the full call at the end can show that none of
	// them left a mark on it.
	const fake::Instance object = make();
	for (const Method &m : METHODS) {
		// Covers every count below the required one: 0 and 1 for a method that takes two
		// arguments, only 0 for a method that takes one.
		for (int given = 0; given < m.arity; given++) {
			SCOPED_TRACE(std::string(m.name) + " with " + std::to_string(given));
			laurelkeep_double::reset();
			// A prefix of the well-typed set, which leaves the count as the only ground for a
			// refusal.
			const std::vector<Var> args(m.args.begin(), m.args.begin() + given);
			// Errors are counted from here, so those of earlier rounds do not matter and exactly
			// one new one is required.
			const size_t errors = engine.errors().size();
			const std::string live = engine.live_summary();

			const fake::CallResult r = call(object, m.name, args);

			// Nil also for start and the two getters, so a refused call can be told from a real
			// answer of false or 0.
			EXPECT_EQ(r.result, Var::nil());
			EXPECT_EQ(r.args_after, args);
			// For start this also rules out SET_READ: the count has to be checked before the
			// callbacks are handed over.
			EXPECT_TRUE(laurelkeep_double::calls().empty());
			EXPECT_EQ(engine.live_summary(), live);
			EXPECT_EQ(engine.errors().size(), errors + 1);
			// A failed expectation above does not stop the test, and back() on an empty list is
			// undefined. Without a new error the message is therefore empty, and the checks below
			// fail cleanly instead of reading an older error.
			const std::string message = engine.errors().size() > errors ? engine.errors().back().description : std::string();
			EXPECT_TRUE(names_method(message, m.name)) << message;
			// The text stops before any plural ending, so it matches both "takes 1 argument" and
			// "takes 2 arguments".
			EXPECT_THAT(message, HasSubstr("takes " + std::to_string(m.arity) + " argument"));
			EXPECT_THAT(message, HasSubstr(std::to_string(given) + " given"));
		}
	}
	// The object is unharmed: a full call still works, with the game id of a new object.
	laurelkeep_double::reset();
	call(object, "getTrophy", { Var::string("first") });
	expect_library_call({ Function::GET_TROPHY, { "first" }, { -1 } });
}

// The arguments are complete and well typed, so the null passed in place of the instance is the
// only thing wrong with each call. The refusal has to come before any use of the object, and for
// start before the callbacks are handed over.
TEST_F(Wrappers, CallsWithoutAnInstanceAreRefusedWithOneErrorAndNoCall) {
	for (const Method &m : METHODS) {
		SCOPED_TRACE(m.name);
		laurelkeep_double::reset();
		const size_t errors = engine.errors().size();

		const fake::CallResult r = engine.call("GDLaurelkeep", m.name, nullptr, m.args);

		EXPECT_EQ(r.result, Var::nil());
		EXPECT_EQ(r.args_after, m.args);
		EXPECT_TRUE(laurelkeep_double::calls().empty());
		EXPECT_EQ(engine.errors().size(), errors + 1);
		const std::string message = engine.errors().size() > errors ? engine.errors().back().description : std::string();
		EXPECT_TRUE(names_method(message, m.name)) << message;
	}
}

} // namespace
