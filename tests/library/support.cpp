/* Helpers of the trophy library's tests: counting file callbacks over real files, scratch directories, child processes. */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

namespace lktest {

namespace {

// These helpers give the library file callbacks that serve real files while logging what is asked
// of them, so a test can steer the reads and then check how handles were used. Each open makes a
// Handle and enters it in live; reads and closes look it up there first, and a misuse raises the
// fault count instead of touching the handle. One mutex, state_lock, guards the log, the settings
// and live inside the callbacks, and it is not recursive. The fixture resets log and settings
// before each test and compares opens, closes and faults after it. ScratchDir, trophyState and
// inChild supply the files, the one-line results and the forked runs.
struct Handle {
	int fd = -1;
	// Set while a call on the handle runs, to catch two at once.
	std::atomic<bool> busy{ false };
};

std::mutex state_lock;
CallbackLog log_state;
CallbackSettings settings_state;
std::set<Handle *> live;

void fault() {
	std::lock_guard<std::mutex> hold(state_lock);
	log_state.faults++;
}

std::string resolve(const char *p_filename) {
	const std::string name = p_filename;
	const std::string prefix = "test://";
	if (name.compare(0, prefix.size(), prefix) == 0) {
		std::lock_guard<std::mutex> hold(state_lock);
		return settings_state.root + "/" + name.substr(prefix.size());
	}
	return name;
}

// Like the engine's file callbacks, these treat a file that cannot be opened as empty.
uint64_t testSize(const char *p_filename) {
	const std::string path = resolve(p_filename);
	std::lock_guard<std::mutex> hold(state_lock);
	log_state.sized.push_back(p_filename);
	struct stat info;
	if (::stat(path.c_str(), &info) != 0 || settings_state.size_zero) {
		return 0;
	}
	// A size_error of -3 makes a 10-byte file report 7. A sum below zero would wrap to a huge
	// unsigned size.
	return static_cast<uint64_t>(info.st_size + settings_state.size_error);
}

void *testOpen(const char *p_filename) {
	const std::string path = resolve(p_filename);
	Handle *handle = new Handle;
	// A failed open leaves fd at -1, yet the handle is still logged and counted as live, so the
	// library must close it like any other.
	handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	std::lock_guard<std::mutex> hold(state_lock);
	log_state.opened.push_back(p_filename);
	live.insert(handle);
	return handle;
}

// Marks a handle busy for one call; false when it is not open or already busy.
bool enter(Handle *p_handle) {
	{
		// The pointer is only compared with those in live, not followed, because a closed handle
		// has already been deleted. The count is raised directly here, since fault() would lock
		// state_lock a second time.
		std::lock_guard<std::mutex> hold(state_lock);
		if (!live.count(p_handle)) {
			log_state.faults++;
			return false;
		}
	}
	if (p_handle->busy.exchange(true)) {
		fault();
		return false;
	}
	return true;
}

uint64_t testRead(void *p_fd, void *p_buf, uint64_t p_count) {
	Handle *handle = static_cast<Handle *>(p_fd);
	uint64_t most;
	{
		std::lock_guard<std::mutex> hold(state_lock);
		log_state.reads++;
		most = settings_state.most_per_read;
	}
	if (!enter(handle)) {
		return 0;
	}
	ssize_t got = 0;
	if (handle->fd >= 0) {
		// With most_per_read at 7, a request for 100 bytes reads 7. The cap of 2^30 keeps the
		// count within what ssize_t can return, even at 32 bits.
		const size_t count = static_cast<size_t>(std::min<uint64_t>({ p_count, most, 1u << 30 }));
		do {
			got = ::read(handle->fd, p_buf, count);
		} while (got < 0 && errno == EINTR);
	}
	handle->busy = false;
	return got < 0 ? 0 : static_cast<uint64_t>(got);
}

void testClose(void *p_fd) {
	Handle *handle = static_cast<Handle *>(p_fd);
	{
		std::lock_guard<std::mutex> hold(state_lock);
		log_state.closes++;
	}
	// A successful enter leaves the handle busy until it is deleted, so a read that overlaps the
	// close counts as a fault.
	if (!enter(handle)) {
		return;
	}
	{
		// Taken out of live before the delete, so a later call with this pointer is counted rather
		// than reading freed memory.
		std::lock_guard<std::mutex> hold(state_lock);
		live.erase(handle);
	}
	if (handle->fd >= 0) {
		::close(handle->fd);
	}
	delete handle;
}

void removeTree(const std::string &p_path) {
	struct stat info;
	// lstat does not follow links, so a symbolic link is unlinked itself and its target stays.
	if (::lstat(p_path.c_str(), &info) != 0) {
		return;
	}
	// The mode is opened up first, so a directory that a test made unreadable or read-only can
	// still be listed and emptied. Children go before the rmdir, which takes only empty
	// directories.
	if (S_ISDIR(info.st_mode)) {
		::chmod(p_path.c_str(), 0700);
		if (DIR *dir = ::opendir(p_path.c_str())) {
			while (const dirent *entry = ::readdir(dir)) {
				const std::string name = entry->d_name;
				if (name != "." && name != "..") {
					removeTree(p_path + "/" + name);
				}
			}
			::closedir(dir);
		}
		::rmdir(p_path.c_str());
	} else {
		::unlink(p_path.c_str());
	}
}

} // namespace

// Handles in live survive the reset, so one left open before it still counts in liveHandles().
void installCallbacks() {
	{
		std::lock_guard<std::mutex> hold(state_lock);
		log_state = CallbackLog{};
		settings_state = CallbackSettings{};
	}
	LaurelkeepSetRead(testSize, testOpen, testRead, testClose);
}

CallbackLog callbackLog() {
	std::lock_guard<std::mutex> hold(state_lock);
	return log_state;
}

CallbackSettings &callbackSettings() {
	return settings_state;
}

int liveHandles() {
	std::lock_guard<std::mutex> hold(state_lock);
	return static_cast<int>(live.size());
}

ScratchDir::ScratchDir() {
	const char *tmp = ::getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/laurelkeep-test-XXXXXX";
	// mkdtemp writes the final name over the X's in place, so pattern then holds the real path.
	if (!::mkdtemp(&pattern[0])) {
		throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
	}
	dir = pattern;
}

ScratchDir::~ScratchDir() {
	removeTree(dir);
}

void ScratchDir::write(const std::string &p_name, const std::string &p_content) const {
	FILE *out = std::fopen(file(p_name).c_str(), "wb");
	ASSERT_NE(out, nullptr) << file(p_name);
	ASSERT_EQ(std::fwrite(p_content.data(), 1, p_content.size(), out), p_content.size());
	// Buffered bytes may reach the disk only at fclose, so a full disk can show up here first.
	ASSERT_EQ(std::fclose(out), 0);
}

std::string ScratchDir::read(const std::string &p_name) const {
	std::string content;
	FILE *in = std::fopen(file(p_name).c_str(), "rb");
	if (!in) {
		return "<missing>";
	}
	char buf[4096];
	size_t got;
	while ((got = std::fread(buf, 1, sizeof(buf), in)) > 0) {
		content.append(buf, got);
	}
	std::fclose(in);
	return content;
}

// A symbolic link counts as existing even when its target does not.
bool ScratchDir::exists(const std::string &p_name) const {
	struct stat info;
	return ::lstat(file(p_name).c_str(), &info) == 0;
}

std::vector<std::string> ScratchDir::list() const {
	std::vector<std::string> names;
	if (DIR *d = ::opendir(dir.c_str())) {
		while (const dirent *entry = ::readdir(d)) {
			const std::string name = entry->d_name;
			if (name != "." && name != "..") {
				names.push_back(name);
			}
		}
		::closedir(d);
	}
	std::sort(names.begin(), names.end());
	return names;
}

std::string freshKey(const std::string &p_base) {
	static int counter = 0;
	return p_base + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A trophy with goal 5 reads "five=3" while locked and "five=5!" once unlocked. If either call
// fails, both codes are shown, the progress call's first, as in "E-3/-3".
std::string trophyState(int32_t p_game, const std::vector<std::string> &p_names) {
	std::string state;
	for (const std::string &name : p_names) {
		int32_t progress = 0;
		bool achieved = false;
		const int stat_code = LaurelkeepGetTrophyStat(p_game, name.c_str(), &progress);
		const int flag_code = LaurelkeepGetTrophy(p_game, name.c_str(), &achieved);
		if (!state.empty()) {
			state += ' ';
		}
		state += name + "=";
		if (stat_code != LAURELKEEP_OK || flag_code != LAURELKEEP_OK) {
			state += "E" + std::to_string(stat_code) + "/" + std::to_string(flag_code);
			continue;
		}
		state += std::to_string(progress) + (achieved ? "!" : "");
	}
	return state;
}

std::string inChild(const std::function<std::string()> &p_body) {
	int pipe_fds[2];
	if (::pipe(pipe_fds) != 0) {
		return "pipe failed";
	}
	// Empties the stdio buffers before the fork, so the child does not inherit pending text that
	// it could print a second time.
	std::fflush(nullptr);
	const pid_t pid = ::fork();
	if (pid < 0) {
		return "fork failed";
	}
	if (pid == 0) {
		::close(pipe_fds[0]);
		std::string out;
		// An exception must not leave this block, or the child would unwind into the parent's test
		// runner and carry on as a second copy of it.
		try {
			out = p_body();
		} catch (...) {
			out = "the child threw";
		}
		const char *data = out.data();
		size_t left = out.size();
		while (left > 0) {
			const ssize_t written = ::write(pipe_fds[1], data, left);
			if (written <= 0) {
				break;
			}
			data += written;
			left -= static_cast<size_t>(written);
		}
		// Skips the parent's exit handlers, which are not the child's to run.
		::_exit(0);
	}
	::close(pipe_fds[1]);
	std::string out;
	char buf[4096];
	ssize_t got;
	// The pipe is drained before waitpid: a child with more output than the pipe holds would block
	// in write while the parent waited for its exit.
	while ((got = ::read(pipe_fds[0], buf, sizeof(buf))) != 0) {
		if (got < 0) {
			if (errno == EINTR) {
				continue;
			}
			break;
		}
		out.append(buf, static_cast<size_t>(got));
	}
	::close(pipe_fds[0]);
	int status = 0;
	while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		// This is the raw wait status, not the exit code; on Linux, exit code 1 appears as 256.
		out += " [the child died, status " + std::to_string(status) + "]";
	}
	return out;
}

void LibraryTest::SetUp() {
	installCallbacks();
	// Must follow installCallbacks, which clears root along with the other settings.
	callbackSettings().root = scratch.path();
	ASSERT_TRUE(LaurelkeepStart(false, ""));
}

void LibraryTest::TearDown() {
	const CallbackLog seen = callbackLog();
	EXPECT_EQ(liveHandles(), 0) << "a handle was never closed";
	EXPECT_EQ(seen.faults, 0) << "a handle was used after its close, or twice at once";
	// Opens of missing files are in opened too, so they need their close as well.
	EXPECT_EQ(seen.closes, static_cast<int>(seen.opened.size()));
}

int32_t LibraryTest::load(const std::string &p_name, const std::string &p_content) {
	scratch.write(p_name, p_content);
	return LaurelkeepSetGameFromFile(p_name.c_str(), scratch.path().c_str());
}

} // namespace lktest
