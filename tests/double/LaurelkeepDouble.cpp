// The trophy library's seven functions, recording and answering as scripted.
#include "LaurelkeepDouble.h"

#include <cstring>
#include <deque>

namespace laurelkeep_double {

namespace {

// Each library function builds a Call from its arguments and hands it to record, which logs it and
// runs the hook; only then does the function take its answer from its own Answers queue.
// LaurelkeepSetRead has no answer and stores the callbacks instead. Everything sits in the one
// State behind state(), without a lock, so tests must not use it from several threads at once.
// Because the answer is taken last, a hook can still script the answer of the call it runs in.
template <typename T>
class Answers {
public:
	// The default is kept twice: set_default replaces fallback, while initial stays as the value
	// reset goes back to.
	explicit Answers(T p_default) :
		initial(p_default), fallback(p_default) {}

	void push(T p_value) { queue.push_back(p_value); }
	void set_default(T p_value) { fallback = p_value; }

	// Pushed answers go out oldest first, once each; the fallback is never used up. With 7 pushed
	// and a fallback of -1, three calls give 7, -1, -1.
	T next() {
		if (queue.empty()) {
			return fallback;
		}
		// Copied first, because pop_front destroys the element that front refers to.
		T value = queue.front();
		queue.pop_front();
		return value;
	}

	void reset() {
		queue.clear();
		fallback = initial;
	}

private:
	T initial;
	T fallback;
	std::deque<T> queue;
};

struct State {
	std::vector<Call> calls;
	Callbacks callbacks;
	Answers<bool> start{ true };
	Answers<int32_t> game_id{ 0 };
	// An empty ReadAnswer has no value to write, so the caller's variable keeps what it held.
	Answers<ReadAnswer<bool>> trophy{ ReadAnswer<bool>() };
	Answers<ReadAnswer<int32_t>> stat{ ReadAnswer<int32_t>() };
	Answers<int> set_trophy{ LAURELKEEP_OK };
	Answers<int> set_stat{ LAURELKEEP_OK };
	std::function<void(const Call &)> hook;
};

// Built on first use, so it is ready even for a call made while other static objects are being set
// up.
State &state() {
	static State s;
	return s;
}

// A null pointer must not be assigned to a std::string. Null and "" both leave the text empty;
// only the pointer tells them apart.
Text text(const char *p_text) {
	Text t;
	t.pointer = p_text;
	if (p_text) {
		t.text = p_text;
	}
	return t;
}

// Records the call, then runs the test's hook with it.
void record(Call p_call) {
	state().calls.push_back(std::move(p_call));
	// Copied, so that a hook which makes calls of its own (growing the log) sees a stable value.
	const Call current = state().calls.back();
	if (state().hook) {
		// A hook that calls the library comes back here for its own call, so it must stop the
		// recursion itself, for example by checking the function.
		state().hook(current);
	}
}

} // namespace

const char *name_of(Function p_function) {
	switch (p_function) {
		case Function::SET_READ:
			return "LaurelkeepSetRead";
		case Function::START:
			return "LaurelkeepStart";
		case Function::SET_GAME_FROM_FILE:
			return "LaurelkeepSetGameFromFile";
		case Function::GET_TROPHY:
			return "LaurelkeepGetTrophy";
		case Function::GET_TROPHY_STAT:
			return "LaurelkeepGetTrophyStat";
		case Function::SET_TROPHY:
			return "LaurelkeepSetTrophy";
		case Function::SET_TROPHY_STAT:
			return "LaurelkeepSetTrophyStat";
	}
	// Reached only for a value outside the enumerators.
	return "?";
}

void reset() {
	State &s = state();
	s.calls.clear();
	s.callbacks = Callbacks();
	s.start.reset();
	s.game_id.reset();
	s.trophy.reset();
	s.stat.reset();
	s.set_trophy.reset();
	s.set_stat.reset();
	s.hook = nullptr;
}

// This is the log itself, not a copy: the next recorded call may move its elements and reset
// destroys them, so references into it last only until then.
const std::vector<Call> &calls() {
	return state().calls;
}

std::vector<Function> functions() {
	std::vector<Function> result;
	for (const Call &c : state().calls) {
		result.push_back(c.function);
	}
	return result;
}

int count(Function p_function) {
	int n = 0;
	for (const Call &c : state().calls) {
		if (c.function == p_function) {
			n++;
		}
	}
	return n;
}

// Searches from the back, so the latest call wins. The pointer leads into the log and has the same
// short life as references from calls().
const Call *last(Function p_function) {
	const std::vector<Call> &all = state().calls;
	for (auto it = all.rbegin(); it != all.rend(); ++it) {
		if (it->function == p_function) {
			return &*it;
		}
	}
	return nullptr;
}

const Callbacks &callbacks() {
	return state().callbacks;
}

void push_start_result(bool p_result) {
	state().start.push(p_result);
}

void set_start_default(bool p_result) {
	state().start.set_default(p_result);
}

void push_game_id(int32_t p_id) {
	state().game_id.push(p_id);
}

void set_game_id_default(int32_t p_id) {
	state().game_id.set_default(p_id);
}

void push_trophy_answer(ReadAnswer<bool> p_answer) {
	state().trophy.push(p_answer);
}

void set_trophy_default(ReadAnswer<bool> p_answer) {
	state().trophy.set_default(p_answer);
}

void push_stat_answer(ReadAnswer<int32_t> p_answer) {
	state().stat.push(p_answer);
}

void set_stat_default(ReadAnswer<int32_t> p_answer) {
	state().stat.set_default(p_answer);
}

void push_set_trophy_result(int p_result) {
	state().set_trophy.push(p_result);
}

void push_set_stat_result(int p_result) {
	state().set_stat.push(p_result);
}

// Replaces the earlier hook; an empty function turns hooks off.
void on_call(std::function<void(const Call &)> p_hook) {
	state().hook = std::move(p_hook);
}

} // namespace laurelkeep_double

using laurelkeep_double::Call;
using laurelkeep_double::Function;

extern "C" {

void LaurelkeepSetRead(LaurelkeepFileSize size, LaurelkeepFileOpen open, LaurelkeepFileRead read, LaurelkeepFileClose close) {
	Call call;
	call.function = Function::SET_READ;
	call.callbacks = laurelkeep_double::Callbacks{ size, open, read, close };
	// Stored before record, so that a hook running in this very call already sees the new
	// callbacks.
	laurelkeep_double::state().callbacks = call.callbacks;
	laurelkeep_double::record(std::move(call));
}

bool LaurelkeepStart(bool server, const char *savedir) {
	Call call;
	call.function = Function::START;
	call.values.push_back(server ? 1 : 0);
	call.texts.push_back(laurelkeep_double::text(savedir));
	laurelkeep_double::record(std::move(call));
	return laurelkeep_double::state().start.next();
}

int32_t LaurelkeepSetGameFromFile(const char *filename, const char *datadir) {
	Call call;
	call.function = Function::SET_GAME_FROM_FILE;
	call.texts.push_back(laurelkeep_double::text(filename));
	call.texts.push_back(laurelkeep_double::text(datadir));
	laurelkeep_double::record(std::move(call));
	return laurelkeep_double::state().game_id.next();
}

int LaurelkeepGetTrophy(int32_t game, const char *name, bool *achieved) {
	Call call;
	call.function = Function::GET_TROPHY;
	call.values.push_back(game);
	call.texts.push_back(laurelkeep_double::text(name));
	call.out = achieved;
	if (achieved) {
		// Byte by byte: a bool holding anything but 0 or 1 must still be seen as it is.
		unsigned char byte;
		memcpy(&byte, achieved, 1);
		// Widened from an unsigned byte, so 0xFF is recorded as 255 and not as -1.
		call.out_on_entry = byte;
	}
	laurelkeep_double::record(std::move(call));
	const laurelkeep_double::ReadAnswer<bool> answer = laurelkeep_double::state().trophy.next();
	// Tests whether a value was scripted, not what it is: a scripted false is written too. It is
	// written whatever the result code, so a test can pair a failure with a changed out-parameter.
	if (achieved && answer.write) {
		*achieved = *answer.write;
	}
	return answer.result;
}

int LaurelkeepGetTrophyStat(int32_t game, const char *name, int32_t *progress) {
	Call call;
	call.function = Function::GET_TROPHY_STAT;
	call.values.push_back(game);
	call.texts.push_back(laurelkeep_double::text(name));
	call.out = progress;
	if (progress) {
		// Read before the answer overwrites it; the caller must have initialised the variable.
		call.out_on_entry = *progress;
	}
	laurelkeep_double::record(std::move(call));
	const laurelkeep_double::ReadAnswer<int32_t> answer = laurelkeep_double::state().stat.next();
	if (progress && answer.write) {
		*progress = *answer.write;
	}
	return answer.result;
}

int LaurelkeepSetTrophy(int32_t game, const char *name) {
	Call call;
	call.function = Function::SET_TROPHY;
	call.values.push_back(game);
	call.texts.push_back(laurelkeep_double::text(name));
	laurelkeep_double::record(std::move(call));
	return laurelkeep_double::state().set_trophy.next();
}

int LaurelkeepSetTrophyStat(int32_t game, const char *name, int32_t progress) {
	Call call;
	call.function = Function::SET_TROPHY_STAT;
	call.values.push_back(game);
	call.texts.push_back(laurelkeep_double::text(name));
	// Goes in after the game id, so game 4 with progress -9 is recorded as { 4, -9 }, unclamped.
	call.values.push_back(progress);
	laurelkeep_double::record(std::move(call));
	return laurelkeep_double::state().set_stat.next();
}

} // extern "C"
