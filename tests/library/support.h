/* Helpers of the trophy library's tests: counting file callbacks over real files, scratch directories, child processes. */
#ifndef LAURELKEEP_TESTS_SUPPORT_H
#define LAURELKEEP_TESTS_SUPPORT_H

#include "laurelkeep.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lktest {

// What the test callbacks saw since the last reset. A fault is a read or close of a
// handle that is not open (a second close among them), or two calls at once.
struct CallbackLog {
	std::vector<std::string> sized;
	std::vector<std::string> opened;
	int reads = 0;
	int closes = 0;
	int faults = 0;
};

// How the test callbacks behave. They serve real files; a name that starts with
// "test://" is looked up in the directory set as root, as the engine maps "res://".
struct CallbackSettings {
	std::string root;
	// The most bytes one read hands back, to make the library loop.
	uint64_t most_per_read = UINT64_MAX;
	// The size callback lies by this much (in the way the engine's may for a file
	// that changes), or says 0.
	int64_t size_error = 0;
	bool size_zero = false;
};

// Resets the log and the settings, and hands the four test callbacks to the library.
void installCallbacks();
CallbackLog callbackLog();
CallbackSettings &callbackSettings();
int liveHandles();

// A directory under the system's temporary directory, removed with all it holds.
class ScratchDir {
public:
	ScratchDir();
	~ScratchDir();
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;

	const std::string &path() const { return dir; }
	// The directory as LaurelkeepStart takes it, ending in "/".
	std::string slash() const { return dir + "/"; }
	std::string file(const std::string &p_name) const { return dir + "/" + p_name; }
	void write(const std::string &p_name, const std::string &p_content) const;
	std::string read(const std::string &p_name) const;
	bool exists(const std::string &p_name) const;
	// The names in the directory, sorted.
	std::vector<std::string> list() const;

private:
	std::string dir;
};

// A game key not used before in this process; keys are global state of the library.
std::string freshKey(const std::string &p_base);

// The state of the named trophies as one line, "a=1! b=0 c=E-3": progress, "!" when
// unlocked, or the error code of the read.
std::string trophyState(int32_t p_game, const std::vector<std::string> &p_names);

// Runs p_body in a forked child, which starts with a copy of this process's library
// state, and returns what p_body returned, or a note of how the child died.
std::string inChild(const std::function<std::string()> &p_body);

// Each test gets a scratch directory, the counting callbacks, and a memory-only start;
// at its end every handle the library opened must have been closed once.
class LibraryTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Writes p_content as p_name into the scratch directory and loads it from there.
	int32_t load(const std::string &p_name, const std::string &p_content);

	ScratchDir scratch;
};

} // namespace lktest

#endif
