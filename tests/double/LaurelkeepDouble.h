// A recording stand-in for the trophy library: it defines the seven functions of
// laurelkeep.h, keeps every call with its arguments, and answers as the test scripts it.
// State is process-wide, like the real library's; reset() clears it between tests.
#ifndef LAURELKEEP_DOUBLE_H
#define LAURELKEEP_DOUBLE_H

#include <laurelkeep.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace laurelkeep_double {

enum class Function {
	SET_READ,
	START,
	SET_GAME_FROM_FILE,
	GET_TROPHY,
	GET_TROPHY_STAT,
	SET_TROPHY,
	SET_TROPHY_STAT,
};

const char *name_of(Function p_function); // "LaurelkeepStart", ...

// A string argument as it arrived: the pointer itself, for identity and lifetime checks,
// and the text copied during the call.
struct Text {
	const char *pointer = nullptr;
	std::string text; // empty for a null pointer
};

struct Callbacks {
	LaurelkeepFileSize size = nullptr;
	LaurelkeepFileOpen open = nullptr;
	LaurelkeepFileRead read = nullptr;
	LaurelkeepFileClose close = nullptr;
};

struct Call {
	Function function;
	std::vector<Text> texts;	 // the string arguments, in order
	std::vector<int64_t> values; // the other scalar arguments, in order: server (0/1), game, progress
	const void *out = nullptr;	 // the out-parameter's address (GetTrophy, GetTrophyStat)
	int64_t out_on_entry = 0;	 // what it held when the call came; a bool is read as its byte
	Callbacks callbacks;		 // SetRead's four arguments
};

// A scripted answer of the two reads: the value to write into the out-parameter (none:
// leave it untouched) and the code to return.
template <typename T>
struct ReadAnswer {
	std::optional<T> write;
	int result = LAURELKEEP_OK;
};

void reset();

// --- Records ---
const std::vector<Call> &calls();  // every call, in order
std::vector<Function> functions(); // the functions of calls(), in order
int count(Function p_function);
const Call *last(Function p_function); // null when there was none
const Callbacks &callbacks();		   // as the latest LaurelkeepSetRead gave them; all null before

// --- Answers ---
// Each function answers from its queue of pushed answers first, then with its default.
// Defaults: Start true, SetGameFromFile 0, the reads leave the out-parameter untouched and
// return LAURELKEEP_OK, the writes return LAURELKEEP_OK.
void push_start_result(bool p_result);
void set_start_default(bool p_result);
void push_game_id(int32_t p_id);
void set_game_id_default(int32_t p_id);
void push_trophy_answer(ReadAnswer<bool> p_answer);
void set_trophy_default(ReadAnswer<bool> p_answer);
void push_stat_answer(ReadAnswer<int32_t> p_answer);
void set_stat_default(ReadAnswer<int32_t> p_answer);
void push_set_trophy_result(int p_result);
void push_set_stat_result(int p_result);

// Runs inside every call, after it is recorded and before it answers: to drive the file
// callbacks from inside LaurelkeepSetGameFromFile, say, or to look at a buffer that is only
// valid during the call.
void on_call(std::function<void(const Call &)> p_hook);

} // namespace laurelkeep_double

#endif
