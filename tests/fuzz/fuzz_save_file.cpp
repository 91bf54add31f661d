// Fuzzes the stand-in library's save-file parser: any bytes as the save of a fixed game,
// loaded from a scratch save directory through callbacks over the real files.
//
// Each input is tried twice: as it is, and with its end line's checksum made right (or an
// end line added), since random bytes almost never carry the right checksum and would
// otherwise stop at the first check. Beyond "no crash, no leak", each try asserts what the
// library promises of saves: every trophy stays within 0..goal and is unlocked exactly at its
// goal; the input's bytes survive in the directory (as the save, or set aside beside it); and
// loading again, as a new process would, finds the same trophies and changes no file.
#include "library_reset.h"

#include <dirent.h>
#include <fcntl.h>
#include <laurelkeep.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

void check(bool p_ok, const char *p_what) {
	if (!p_ok) {
		fprintf(stderr, "fuzz_save_file: %s\n", p_what);
		abort();
	}
}

struct Trophy {
	const char *name;
	int32_t goal;
};

// The game every input is the save of, key "fz"; its file is written once, at start-up.
const Trophy game_trophies[] = {
	{ "first", 1 },
	{ "second", 5 },
	{ "third", 2147483647 },
	{ "\u00fcber", 3 },
};
const char save_name[] = "fz.trophies";

std::string scratch; // holds game.txt and the save directory save/
std::string savedir; // scratch + "/save/"

// --- Callbacks over the real files, counting the handles the library holds ---

struct Handle {
	int fd;
};

int open_handles = 0;

uint64_t fileSize(const char *p_filename) {
	struct stat info;
	return p_filename && ::stat(p_filename, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void *fileOpen(const char *p_filename) {
	check(p_filename != nullptr, "open: no name");
	open_handles++;
	return new Handle{ ::open(p_filename, O_RDONLY | O_CLOEXEC) };
}

uint64_t fileRead(void *p_fd, void *p_buf, uint64_t p_count) {
	check(p_fd != nullptr && open_handles > 0, "read: a handle that is not open");
	const int fd = static_cast<Handle *>(p_fd)->fd;
	if (fd < 0) {
		return 0;
	}
	for (;;) {
		const ssize_t n = ::read(fd, p_buf, p_count);
		if (n >= 0) {
			return static_cast<uint64_t>(n);
		}
		if (errno != EINTR) {
			return 0;
		}
	}
}

void fileClose(void *p_fd) {
	check(p_fd != nullptr && open_handles > 0, "close: a handle that is not open, or closed twice");
	Handle *handle = static_cast<Handle *>(p_fd);
	if (handle->fd >= 0) {
		::close(handle->fd);
	}
	delete handle;
	open_handles--;
}

// --- Files ---

void write_file(const std::string &p_path, std::string_view p_bytes) {
	const int fd = ::open(p_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	check(fd >= 0, "cannot write a scratch file");
	while (!p_bytes.empty()) {
		const ssize_t n = ::write(fd, p_bytes.data(), p_bytes.size());
		check(n > 0, "cannot write a scratch file");
		p_bytes.remove_prefix(static_cast<size_t>(n));
	}
	::close(fd);
}

std::string read_file(const std::string &p_path) {
	std::string bytes;
	const int fd = ::open(p_path.c_str(), O_RDONLY | O_CLOEXEC);
	check(fd >= 0, "cannot read back a file of the save directory");
	char chunk[65536];
	ssize_t n;
	while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) {
		bytes.append(chunk, static_cast<size_t>(n));
	}
	::close(fd);
	return bytes;
}

std::vector<std::string> list_dir(const std::string &p_dir) {
	std::vector<std::string> names;
	DIR *dir = ::opendir(p_dir.c_str());
	check(dir != nullptr, "cannot list a scratch directory");
	while (const dirent *entry = ::readdir(dir)) {
		const std::string name = entry->d_name;
		if (name != "." && name != "..") {
			names.push_back(name);
		}
	}
	::closedir(dir);
	return names;
}

// The save directory, file name to content.
std::map<std::string, std::string> snapshot() {
	std::map<std::string, std::string> files;
	for (const std::string &name : list_dir(savedir)) {
		files[name] = read_file(savedir + name);
	}
	return files;
}

void empty_savedir() {
	for (const std::string &name : list_dir(savedir)) {
		check(::unlink((savedir + name).c_str()) == 0, "cannot empty the save directory");
	}
}

void remove_scratch() {
	if (scratch.empty()) {
		return;
	}
	empty_savedir();
	::rmdir(savedir.c_str());
	::unlink((scratch + "/game.txt").c_str());
	::rmdir(scratch.c_str());
}

// --- The save's end line ---

std::string hex8(uint32_t p_value) {
	char text[9];
	snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(p_value));
	return text;
}

// FNV-1a, 32 bits: the save's checksum of all bytes before its end line.
uint32_t fnv1a(std::string_view p_bytes) {
	uint32_t hash = 2166136261u;
	for (char c : p_bytes) {
		hash ^= static_cast<unsigned char>(c);
		hash *= 16777619u;
	}
	return hash;
}

// p_text with a right checksum: a last line "end <lines> ..." keeps its line count and
// gets the checksum of what comes before it; without one, an end line that counts the
// trophy lines is added.
std::string with_checksum(std::string_view p_text) {
	std::string body(p_text);
	std::string lines;
	if (!body.empty() && body.back() == '\n') {
		const size_t before = body.size() >= 2 ? body.rfind('\n', body.size() - 2) : std::string::npos;
		const size_t start = before == std::string::npos ? 0 : before + 1;
		if (body.compare(start, 4, "end ") == 0) {
			const std::string rest = body.substr(start + 4, body.size() - 1 - (start + 4));
			lines = rest.substr(0, rest.find(' '));
			body.resize(start);
		}
	}
	if (!body.empty() && body.back() != '\n') {
		body += '\n';
	}
	if (lines.empty()) {
		size_t newlines = 0;
		for (char c : body) {
			newlines += c == '\n';
		}
		lines = std::to_string(newlines > 2 ? newlines - 2 : 0);
	}
	return body + "end " + lines + ' ' + hex8(fnv1a(body)) + '\n';
}

// --- One try ---

using States = std::vector<std::pair<int32_t, bool>>;

States load_game() {
	forget_games();
	const int32_t id = LaurelkeepSetGameFromFile("game.txt", scratch.c_str());
	check(id == 0, "the fixed game file did not load as the first game");
	check(open_handles == 0, "the library left a handle open");
	States states;
	for (const Trophy &trophy : game_trophies) {
		int32_t progress = -1;
		bool achieved = false;
		check(LaurelkeepGetTrophyStat(id, trophy.name, &progress) == LAURELKEEP_OK, "GetTrophyStat failed for a trophy of the game");
		check(LaurelkeepGetTrophy(id, trophy.name, &achieved) == LAURELKEEP_OK, "GetTrophy failed for a trophy of the game");
		check(progress >= 0 && progress <= trophy.goal, "a progress outside 0..goal");
		check(achieved == (progress == trophy.goal), "unlocked other than exactly at the goal");
		states.emplace_back(progress, achieved);
	}
	return states;
}

void try_save(std::string_view p_save) {
	empty_savedir();
	write_file(savedir + save_name, p_save);

	const States first = load_game();
	const std::map<std::string, std::string> after_first = snapshot();
	bool kept = false;
	for (const auto &entry : after_first) {
		check(entry.first.compare(0, sizeof(save_name) - 1, save_name) == 0, "a file in the save directory that is not the game's");
		check(entry.first.size() < 4 || entry.first.compare(entry.first.size() - 4, 4, ".tmp") != 0, "a temporary file left in the save directory");
		kept = kept || entry.second == p_save;
	}
	check(kept, "the save's bytes were lost: neither kept nor set aside");

	const States second = load_game();
	check(second == first, "loading again found other trophies");
	check(snapshot() == after_first, "loading again changed the save directory");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	const char *tmp = getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/laurelkeep-save-fuzz.XXXXXX";
	check(::mkdtemp(&pattern[0]) != nullptr, "cannot make a scratch directory");
	scratch = pattern;
	savedir = scratch + "/save/";
	check(::mkdir(savedir.c_str(), 0755) == 0, "cannot make the save directory");
	std::string game_text = "game fz\n";
	for (const Trophy &trophy : game_trophies) {
		game_text += std::string(trophy.name) + ' ' + std::to_string(trophy.goal) + '\n';
	}
	write_file(scratch + "/game.txt", game_text);
	atexit(remove_scratch);

	LaurelkeepSetRead(fileSize, fileOpen, fileRead, fileClose);
	check(LaurelkeepStart(false, savedir.c_str()), "LaurelkeepStart with the scratch save directory failed");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_data, size_t p_size) {
	const std::string_view input(reinterpret_cast<const char *>(p_data), p_size);
	try_save(input);
	const std::string fixed = with_checksum(input);
	if (fixed != input) {
		try_save(fixed);
	}
	return 0;
}
