/* The stand-in trophy library: game files read through the caller's callbacks, trophy state in memory, crash-safe saves. */
// The seven entry points are the only symbols the library exports; everything else is hidden.
#pragma GCC visibility push(default)
#include "laurelkeep.h"
#pragma GCC visibility pop

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// One read asks for this much; a file longer than the limit is refused rather than
// letting a callback that never reports the end grow the buffer without bound.
const uint64_t read_chunk = 64 * 1024;
const uint64_t read_limit = 16 * 1024 * 1024;

const size_t key_limit = 128;
// Damaged and dropped copies are numbered; past this many, something else is wrong.
const int aside_limit = 10000;

const char save_header[] = "laurelkeep-save 1";

struct Callbacks {
	LaurelkeepFileSize size = nullptr;
	LaurelkeepFileOpen open = nullptr;
	LaurelkeepFileRead read = nullptr;
	LaurelkeepFileClose close = nullptr;

	bool valid() const { return size && open && read && close; }
};

struct Trophy {
	std::string name;
	int32_t goal = 1;
	// Unlocked exactly when progress == goal; nothing lowers it from there.
	int32_t progress = 0;

	bool achieved() const { return progress == goal; }
};

// What must happen to the file at a game's save path before it may be replaced.
enum class Aside {
	none,
	move_damaged, // unreadable: move it to <save>.damaged-N
	copy_dropped, // named trophies we dropped: link a copy at <save>.dropped-N
};

struct Game {
	std::string key;
	std::vector<Trophy> trophies;
	std::map<std::string, size_t, std::less<>> index;
	// Empty for a game kept in memory only; otherwise <savedir><key>.trophies.
	std::string savedir;
	std::string savepath;
	// The memory state differs from the save on disk (a write failed or is due).
	bool dirty = false;
	Aside aside = Aside::none;
};

struct Library {
	std::mutex lock;
	Callbacks callbacks;
	// Empty: games loaded from now on stay in memory. Otherwise ends in "/".
	std::string savedir;
	std::vector<Game> games;
};

Library library;

// Closes a handle once, on every way out of a read, exceptions included.
class HandleCloser {
public:
	HandleCloser(LaurelkeepFileClose p_close, void *p_fd) :
		close(p_close),
		fd(p_fd) {}
	~HandleCloser() { close(fd); }
	HandleCloser(const HandleCloser &) = delete;
	HandleCloser &operator=(const HandleCloser &) = delete;

private:
	LaurelkeepFileClose close;
	void *fd;
};

// Reads a whole file through the callbacks. False when it cannot be opened, a read
// misbehaves, or it runs past read_limit. May throw std::bad_alloc (after closing).
bool readFile(const Callbacks &p_callbacks, const std::string &p_path, std::string &r_text) {
	const uint64_t hint = p_callbacks.size(p_path.c_str());
	void *fd = p_callbacks.open(p_path.c_str());
	if (!fd) {
		return false;
	}
	HandleCloser closer(p_callbacks.close, fd);
	r_text.clear();
	r_text.reserve(std::min(hint, read_limit));
	for (;;) {
		const uint64_t have = r_text.size();
		if (have > read_limit) {
			return false;
		}
		const uint64_t want = std::min(read_chunk, read_limit + 1 - have);
		r_text.resize(have + want);
		const uint64_t got = p_callbacks.read(fd, &r_text[have], want);
		if (got > want) {
			return false;
		}
		r_text.resize(have + got);
		if (got == 0) {
			return true;
		}
	}
}

bool validUtf8(std::string_view p_text) {
	size_t i = 0;
	while (i < p_text.size()) {
		const unsigned char lead = p_text[i];
		if (lead < 0x80) {
			i++;
			continue;
		}
		size_t length;
		uint32_t code;
		if (lead >= 0xC2 && lead <= 0xDF) {
			length = 2;
			code = lead & 0x1F;
		} else if (lead >= 0xE0 && lead <= 0xEF) {
			length = 3;
			code = lead & 0x0F;
		} else if (lead >= 0xF0 && lead <= 0xF4) {
			length = 4;
			code = lead & 0x07;
		} else {
			return false;
		}
		if (p_text.size() - i < length) {
			return false;
		}
		for (size_t k = 1; k < length; k++) {
			const unsigned char next = p_text[i + k];
			if ((next & 0xC0) != 0x80) {
				return false;
			}
			code = (code << 6) | (next & 0x3F);
		}
		// Overlong forms and UTF-16 surrogates are not UTF-8.
		if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) {
			return false;
		}
		if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) {
			return false;
		}
		i += length;
	}
	return true;
}

bool isBlank(char p_c) {
	return p_c == ' ' || p_c == '\t';
}

// Splits on runs of spaces and tabs into at most p_max words; returns how many words
// the line has, counting one past p_max when there are more.
size_t splitWords(std::string_view p_line, std::string_view *r_words, size_t p_max) {
	size_t count = 0;
	size_t i = 0;
	while (i < p_line.size()) {
		if (isBlank(p_line[i])) {
			i++;
			continue;
		}
		size_t end = i;
		while (end < p_line.size() && !isBlank(p_line[end])) {
			end++;
		}
		if (count == p_max) {
			return p_max + 1;
		}
		r_words[count++] = p_line.substr(i, end - i);
		i = end;
	}
	return count;
}

// Splits on single spaces into exactly p_count non-empty fields, as the save writes them.
bool splitFields(std::string_view p_line, std::string_view *r_fields, size_t p_count) {
	for (size_t n = 0; n < p_count; n++) {
		const size_t space = p_line.find(' ');
		const bool last = n + 1 == p_count;
		if (last != (space == std::string_view::npos)) {
			return false;
		}
		r_fields[n] = p_line.substr(0, space);
		if (r_fields[n].empty()) {
			return false;
		}
		p_line.remove_prefix(last ? p_line.size() : space + 1);
	}
	return true;
}

// Decimal digits only, no sign, within 0..INT32_MAX.
bool parseNumber(std::string_view p_text, int32_t &r_value) {
	if (p_text.empty()) {
		return false;
	}
	int64_t value = 0;
	for (char c : p_text) {
		if (c < '0' || c > '9') {
			return false;
		}
		value = value * 10 + (c - '0');
		if (value > std::numeric_limits<int32_t>::max()) {
			return false;
		}
	}
	r_value = static_cast<int32_t>(value);
	return true;
}

bool validKey(std::string_view p_key) {
	if (p_key.empty() || p_key.size() > key_limit) {
		return false;
	}
	for (char c : p_key) {
		const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
		if (!ok) {
			return false;
		}
	}
	return true;
}

// Parses a game file into r_game's key and trophies; the header describes the format.
bool parseGameFile(std::string_view p_text, Game &r_game) {
	const std::string_view bom = "\xEF\xBB\xBF";
	if (p_text.substr(0, bom.size()) == bom) {
		p_text.remove_prefix(bom.size());
	}
	if (!validUtf8(p_text)) {
		return false;
	}
	bool have_key = false;
	size_t pos = 0;
	while (pos < p_text.size()) {
		const size_t newline = p_text.find('\n', pos);
		std::string_view line = p_text.substr(pos, newline == std::string_view::npos ? std::string_view::npos : newline - pos);
		pos = newline == std::string_view::npos ? p_text.size() : newline + 1;
		if (!line.empty() && line.back() == '\r') {
			line.remove_suffix(1);
		}
		for (char c : line) {
			const unsigned char u = c;
			if ((u < 0x20 && c != '\t') || u == 0x7F) {
				return false;
			}
		}
		line = line.substr(0, line.find('#'));
		std::string_view words[2];
		const size_t count = splitWords(line, words, 2);
		if (count == 0) {
			continue;
		}
		if (count > 2) {
			return false;
		}
		if (!have_key) {
			if (count != 2 || words[0] != "game" || !validKey(words[1])) {
				return false;
			}
			r_game.key = words[1];
			have_key = true;
			continue;
		}
		// A second "game" line is a mistake, not a trophy of that name.
		if (words[0] == "game") {
			return false;
		}
		Trophy trophy;
		trophy.name = words[0];
		if (count == 2 && (!parseNumber(words[1], trophy.goal) || trophy.goal < 1)) {
			return false;
		}
		if (!r_game.index.emplace(trophy.name, r_game.trophies.size()).second) {
			return false;
		}
		r_game.trophies.push_back(std::move(trophy));
	}
	return have_key;
}

uint32_t checksum(std::string_view p_bytes) {
	uint32_t hash = 2166136261u;
	for (char c : p_bytes) {
		hash ^= static_cast<unsigned char>(c);
		hash *= 16777619u;
	}
	return hash;
}

std::string hex8(uint32_t p_value) {
	char text[9];
	std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(p_value));
	return text;
}

std::string formatSave(const Game &p_game) {
	std::string text = save_header;
	text += "\ngame ";
	text += p_game.key;
	text += '\n';
	for (const Trophy &trophy : p_game.trophies) {
		text += trophy.name;
		text += ' ';
		text += std::to_string(trophy.progress);
		text += trophy.achieved() ? " 1\n" : " 0\n";
	}
	const std::string end = "end " + std::to_string(p_game.trophies.size()) + ' ' + hex8(checksum(text)) + '\n';
	return text + end;
}

struct SavedTrophy {
	std::string_view name;
	int32_t progress = 0;
	bool achieved = false;
};

// Parses a save of game p_key. False for anything the library would not have written,
// so that a torn or edited save is never mistaken for a good one.
bool parseSave(std::string_view p_text, std::string_view p_key, std::vector<SavedTrophy> &r_saved) {
	if (p_text.size() < 2 || p_text.back() != '\n') {
		return false;
	}
	const size_t split = p_text.rfind('\n', p_text.size() - 2);
	if (split == std::string_view::npos) {
		return false;
	}
	const std::string_view body = p_text.substr(0, split + 1);
	const std::string_view end_line = p_text.substr(split + 1, p_text.size() - split - 2);
	std::string_view end[3];
	int32_t lines = 0;
	if (!splitFields(end_line, end, 3) || end[0] != "end" || !parseNumber(end[1], lines) || end[2] != hex8(checksum(body))) {
		return false;
	}
	std::set<std::string_view> seen;
	size_t number = 0;
	size_t pos = 0;
	while (pos < body.size()) {
		const size_t newline = body.find('\n', pos);
		const std::string_view line = body.substr(pos, newline - pos);
		pos = newline + 1;
		if (number == 0) {
			if (line != save_header) {
				return false;
			}
		} else if (number == 1) {
			if (line.substr(0, 5) != "game " || line.substr(5) != p_key) {
				return false;
			}
		} else {
			std::string_view fields[3];
			SavedTrophy saved;
			if (!splitFields(line, fields, 3) || !parseNumber(fields[1], saved.progress) || (fields[2] != "0" && fields[2] != "1")) {
				return false;
			}
			saved.name = fields[0];
			saved.achieved = fields[2] == "1";
			if (!seen.insert(saved.name).second) {
				return false;
			}
			r_saved.push_back(saved);
		}
		number++;
	}
	return number >= 2 && r_saved.size() == static_cast<size_t>(lines);
}

bool writeAll(int p_fd, std::string_view p_data) {
	while (!p_data.empty()) {
		const ssize_t written = ::write(p_fd, p_data.data(), p_data.size());
		if (written < 0 && errno == EINTR) {
			continue;
		}
		if (written <= 0) {
			return false;
		}
		p_data.remove_prefix(static_cast<size_t>(written));
	}
	return true;
}

// A rename or link is durable only once its directory has reached the disk.
bool syncDirectory(const std::string &p_dir) {
	const int fd = ::open(p_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		return false;
	}
	const bool synced = ::fsync(fd) == 0;
	::close(fd);
	return synced;
}

// Replaces p_path by p_data so that a crash at any point leaves either the old file or
// the new one whole: the bytes go to a temporary beside it, which is renamed over it.
bool replaceFile(const std::string &p_dir, const std::string &p_path, std::string_view p_data) {
	const std::string temp = p_path + ".tmp";
	// O_TRUNC: a temporary torn by an earlier crash is simply overwritten.
	const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		return false;
	}
	bool ok = writeAll(fd, p_data) && ::fsync(fd) == 0;
	ok = ::close(fd) == 0 && ok;
	if (!ok || ::rename(temp.c_str(), p_path.c_str()) != 0) {
		::unlink(temp.c_str());
		return false;
	}
	return syncDirectory(p_dir);
}

// Keeps the file at the game's save path under the first free <save>.<kind>-N. link()
// refuses to replace an existing name, so no earlier copy is ever clobbered.
bool setAside(const Game &p_game) {
	const bool move = p_game.aside == Aside::move_damaged;
	const char *kind = move ? ".damaged-" : ".dropped-";
	for (int n = 1; n <= aside_limit; n++) {
		const std::string aside = p_game.savepath + kind + std::to_string(n);
		if (::link(p_game.savepath.c_str(), aside.c_str()) == 0) {
			if (move) {
				::unlink(p_game.savepath.c_str());
			}
			syncDirectory(p_game.savedir);
			return true;
		}
		if (errno == ENOENT) {
			// Gone already: nothing is left to protect.
			return true;
		}
		if (errno != EEXIST) {
			return false;
		}
	}
	return false;
}

// Writes the game's save when it is due; false when it could not be written.
bool saveGame(Game &r_game) noexcept {
	if (r_game.savepath.empty()) {
		r_game.dirty = false;
		return true;
	}
	if (!r_game.dirty) {
		return true;
	}
	try {
		if (r_game.aside != Aside::none) {
			if (!setAside(r_game)) {
				return false;
			}
			r_game.aside = Aside::none;
		}
		if (!replaceFile(r_game.savedir, r_game.savepath, formatSave(r_game))) {
			return false;
		}
	} catch (...) {
		return false;
	}
	r_game.dirty = false;
	return true;
}

// Brings a newly loaded game up to its save, if it has one. Whatever goes wrong, the
// game stays usable with the state of its game file.
void loadSave(const Callbacks &p_callbacks, Game &r_game) {
	struct stat info;
	// Checked first: asking the callbacks for a file that is not there makes the
	// engine report an error, and a first run has no save yet.
	if (::stat(r_game.savepath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
		return;
	}
	std::string text;
	std::vector<SavedTrophy> saved;
	if (!readFile(p_callbacks, r_game.savepath, text) || !parseSave(text, r_game.key, saved)) {
		r_game.aside = Aside::move_damaged;
		if (setAside(r_game)) {
			r_game.aside = Aside::none;
		}
		return;
	}
	bool dropped = false;
	for (const SavedTrophy &entry : saved) {
		const auto found = r_game.index.find(entry.name);
		if (found == r_game.index.end()) {
			dropped = true;
			continue;
		}
		Trophy &trophy = r_game.trophies[found->second];
		trophy.progress = entry.achieved ? trophy.goal : std::min(entry.progress, trophy.goal);
	}
	if (dropped) {
		// Saved now, so that the next run does not copy the same save aside again.
		r_game.aside = Aside::copy_dropped;
		r_game.dirty = true;
		saveGame(r_game);
	}
}

int32_t loadGame(const char *p_filename, const char *p_datadir) {
	if (!p_filename || !p_datadir || !*p_filename) {
		return -1;
	}
	std::lock_guard<std::mutex> hold(library.lock);
	const Callbacks callbacks = library.callbacks;
	if (!callbacks.valid()) {
		return -1;
	}
	std::string path = p_datadir;
	if (!path.empty() && path.back() != '/') {
		path += '/';
	}
	path += p_filename;
	std::string text;
	Game game;
	if (!readFile(callbacks, path, text) || !parseGameFile(text, game)) {
		return -1;
	}
	for (size_t id = 0; id < library.games.size(); id++) {
		if (library.games[id].key == game.key) {
			return static_cast<int32_t>(id);
		}
	}
	if (library.games.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
		return -1;
	}
	if (!library.savedir.empty()) {
		game.savedir = library.savedir;
		game.savepath = library.savedir + game.key + ".trophies";
		loadSave(callbacks, game);
	}
	library.games.push_back(std::move(game));
	return static_cast<int32_t>(library.games.size() - 1);
}

// Finds a trophy for the four trophy calls; the caller holds the lock.
int findTrophy(int32_t p_game, const char *p_name, Game *&r_game, Trophy *&r_trophy) {
	if (p_game < 0 || static_cast<size_t>(p_game) >= library.games.size()) {
		return LAURELKEEP_EGAME;
	}
	Game &game = library.games[static_cast<size_t>(p_game)];
	const auto found = game.index.find(std::string_view(p_name));
	if (found == game.index.end()) {
		return LAURELKEEP_ETROPHY;
	}
	r_game = &game;
	r_trophy = &game.trophies[found->second];
	return LAURELKEEP_OK;
}

// Applies p_change to a trophy under the lock and saves when anything is due.
template <typename Change>
int changeTrophy(int32_t p_game, const char *p_name, Change p_change) {
	if (!p_name) {
		return LAURELKEEP_EARG;
	}
	std::lock_guard<std::mutex> hold(library.lock);
	Game *game = nullptr;
	Trophy *trophy = nullptr;
	const int found = findTrophy(p_game, p_name, game, trophy);
	if (found != LAURELKEEP_OK) {
		return found;
	}
	const int32_t before = trophy->progress;
	if (!trophy->achieved()) {
		p_change(*trophy);
	}
	if (trophy->progress != before) {
		game->dirty = true;
	}
	return saveGame(*game) ? LAURELKEEP_OK : LAURELKEEP_ESAVE;
}

template <typename Value, typename Read>
int readTrophy(int32_t p_game, const char *p_name, Value *r_value, Read p_read) {
	if (!p_name || !r_value) {
		return LAURELKEEP_EARG;
	}
	std::lock_guard<std::mutex> hold(library.lock);
	Game *game = nullptr;
	Trophy *trophy = nullptr;
	const int found = findTrophy(p_game, p_name, game, trophy);
	if (found == LAURELKEEP_OK) {
		*r_value = p_read(*trophy);
	}
	return found;
}

} // namespace

// Every entry point catches everything: nothing may unwind into a C caller.

void LaurelkeepSetRead(LaurelkeepFileSize size, LaurelkeepFileOpen open, LaurelkeepFileRead read, LaurelkeepFileClose close) {
	try {
		std::lock_guard<std::mutex> hold(library.lock);
		library.callbacks = Callbacks{ size, open, read, close };
		if (!library.callbacks.valid()) {
			library.callbacks = Callbacks{};
		}
	} catch (...) {
	}
}

bool LaurelkeepStart(bool server, const char *savedir) {
	if (!savedir) {
		return false;
	}
	try {
		std::lock_guard<std::mutex> hold(library.lock);
		if (!library.callbacks.valid()) {
			return false;
		}
		std::string dir;
		if (!server && *savedir) {
			dir = savedir;
			struct stat info;
			if (dir.back() != '/' || ::stat(savedir, &info) != 0 || !S_ISDIR(info.st_mode)) {
				return false;
			}
		}
		library.savedir = std::move(dir);
		return true;
	} catch (...) {
		return false;
	}
}

int32_t LaurelkeepSetGameFromFile(const char *filename, const char *datadir) {
	try {
		return loadGame(filename, datadir);
	} catch (...) {
		return -1;
	}
}

int LaurelkeepGetTrophy(int32_t game, const char *name, bool *achieved) {
	try {
		return readTrophy(game, name, achieved, [](const Trophy &p_trophy) { return p_trophy.achieved(); });
	} catch (...) {
		return LAURELKEEP_ENOMEM;
	}
}

int LaurelkeepGetTrophyStat(int32_t game, const char *name, int32_t *progress) {
	try {
		return readTrophy(game, name, progress, [](const Trophy &p_trophy) { return p_trophy.progress; });
	} catch (...) {
		return LAURELKEEP_ENOMEM;
	}
}

int LaurelkeepSetTrophy(int32_t game, const char *name) {
	try {
		return changeTrophy(game, name, [](Trophy &r_trophy) { r_trophy.progress = r_trophy.goal; });
	} catch (...) {
		return LAURELKEEP_ENOMEM;
	}
}

int LaurelkeepSetTrophyStat(int32_t game, const char *name, int32_t progress) {
	try {
		return changeTrophy(game, name, [progress](Trophy &r_trophy) { r_trophy.progress = std::clamp(progress, 0, r_trophy.goal); });
	} catch (...) {
		return LAURELKEEP_ENOMEM;
	}
}
