// GDLaurelkeep's members and the file callbacks through which the trophy library reads.
#include "Laurelkeep.h"

#include <laurelkeep.h>
#include <string.h>

#include <File.hpp>
#include <PoolArrays.hpp>
#include <Ref.hpp>
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

using godot::File;
using godot::PoolByteArray;
using godot::Ref;
using godot::String;

namespace {

// The handle given for a file the engine could not make a File for: read gives 0 bytes,
// close does nothing. The library's contract has no null handle.
char no_file;

// The largest length File::get_buffer takes in one request.
constexpr uint64_t max_engine_request = 0x7fffffff;

uint64_t godotFileSize(const char *filename) noexcept {
	if (!filename) {
		return 0;
	}
	Ref<File> file;
	file.instance();
	if (!file.is_valid()) {
		return 0;
	}
	file->open(String(filename), File::READ);
	const size_t s = static_cast<size_t>(file->get_len());
	file->close();
	return s;
}

void *godotFileOpen(const char *filename) noexcept {
	if (!filename) {
		return &no_file;
	}
	Ref<File> file;
	file.instance();
	if (!file.is_valid()) {
		return &no_file;
	}
	file->open(String(filename), File::READ);
	// The handle's own reference, beside the Ref's: godotFileClose gives it back.
	file->reference();
	return file.ptr();
}

uint64_t godotFileRead(void *fd, void *buf, uint64_t count) noexcept {
	if (!fd || fd == &no_file || !buf) {
		return 0;
	}
	File *file = static_cast<File *>(fd);
	const int64_t pos1 = file->get_position();
	const int64_t maxpos = file->get_len();
	if (pos1 > maxpos) {
		// The file became shorter than the position: the engine refuses the negative
		// length and the position stays, so nothing is read.
		file->get_buffer(std::max<int64_t>(maxpos - pos1, INT32_MIN));
		return 0;
	}
	uint64_t want = std::min<uint64_t>(count, static_cast<uint64_t>(maxpos - pos1));

	// One engine request serves any file under 2 GiB; larger reads take several, until
	// the count is copied or the engine delivers less than asked.
	uint8_t *out = static_cast<uint8_t *>(buf);
	uint64_t copied = 0;
	int64_t position = pos1;
	do {
		const uint64_t ask = std::min(want, max_engine_request);
		PoolByteArray c = file->get_buffer(static_cast<int64_t>(ask));
		const int64_t pos2 = file->get_position();
		const int64_t delivered = pos2 - position;
		if (delivered <= 0) {
			break;
		}
		const uint64_t n = std::min({ static_cast<uint64_t>(delivered), ask, static_cast<uint64_t>(std::max<int64_t>(c.size(), 0)) });
		if (n > 0) {
			PoolByteArray::Read bytes = c.read();
			if (!bytes.ptr()) {
				break;
			}
			memcpy(out + copied, bytes.ptr(), n);
		}
		copied += n;
		position = pos2;
		if (n < ask) {
			break;
		}
		want -= ask;
	} while (want > 0);
	return copied;
}

void godotFileClose(void *fd) noexcept {
	if (!fd || fd == &no_file) {
		return;
	}
	File *file = static_cast<File *>(fd);
	file->close();
	if (file->unreference()) {
		file->free();
	}
}

// The trophy library may keep every name it is given for the rest of the process, so each
// distinct text is copied once into storage that is never freed; memory grows with the
// number of distinct names, not with the number of calls.
class PermanentNames {
	std::mutex lock;
	std::unordered_set<std::string_view> names;

public:
	// The permanent copy of p_text, or null when no memory is left for it.
	const char *intern(std::string_view p_text) noexcept {
		std::lock_guard<std::mutex> guard(lock);
		auto found = names.find(p_text);
		if (found != names.end()) {
			return found->data();
		}
		char *copy = new (std::nothrow) char[p_text.size() + 1];
		if (!copy) {
			return nullptr;
		}
		memcpy(copy, p_text.data(), p_text.size());
		copy[p_text.size()] = '\0';
		try {
			names.insert(std::string_view(copy, p_text.size()));
		} catch (...) {
			delete[] copy;
			return nullptr;
		}
		return copy;
	}
};

// The library's copy of a script's text. The engine's UTF-8 form is only looked up, and
// copied on a name's first use; it goes back to the engine when the call returns. Null
// when no memory is left for a copy; the caller then makes no library call.
const char *library_text(const String &p_text) noexcept {
	// Never destroyed: the library may use the names until the process ends.
	static PermanentNames *table = new PermanentNames;
	const godot::CharString utf8 = p_text.utf8();
	return table->intern(std::string_view(utf8.get_data(), static_cast<size_t>(utf8.length())));
}

} // namespace

void GDLaurelkeep::_register_methods() {
	godot::register_method("start", &GDLaurelkeep::start);
	godot::register_method("getTrophy", &GDLaurelkeep::getTrophy);
	godot::register_method("getTrophyStat", &GDLaurelkeep::getTrophyStat);
	godot::register_method("setGameFromFile", &GDLaurelkeep::setGameFromFile);
	godot::register_method("setTrophy", &GDLaurelkeep::setTrophy);
	godot::register_method("setTrophyStat", &GDLaurelkeep::setTrophyStat);
}

void GDLaurelkeep::_init() {
	game_id = -1;
}

bool GDLaurelkeep::start(bool server, String savedir) {
	LaurelkeepSetRead(godotFileSize, godotFileOpen, godotFileRead, godotFileClose);

	char *utf8 = savedir.alloc_c_string();
	if (!utf8) {
		return false;
	}
	// The library borrows the directory for the call only, and wants it empty or ending in "/".
	std::string dir;
	try {
		dir.assign(utf8);
		if (!dir.empty() && dir.back() != '/') {
			dir.push_back('/');
		}
	} catch (...) {
		godot::api->godot_free(utf8);
		return false;
	}
	godot::api->godot_free(utf8);
	return LaurelkeepStart(server, dir.c_str());
}

bool GDLaurelkeep::getTrophy(String name) {
	bool val = false;
	const char *cname = library_text(name);
	if (!cname) {
		return false;
	}
	LaurelkeepGetTrophy(game_id, cname, &val);
	return val;
}

int GDLaurelkeep::getTrophyStat(String name) {
	int32_t val = 0;
	const char *cname = library_text(name);
	if (!cname) {
		return 0;
	}
	LaurelkeepGetTrophyStat(game_id, cname, &val);
	return val;
}

void GDLaurelkeep::setGameFromFile(String filename, String datadir) {
	const char *cfilename = library_text(filename);
	const char *cdatadir = library_text(datadir);
	if (!cfilename || !cdatadir) {
		return;
	}
	game_id = LaurelkeepSetGameFromFile(cfilename, cdatadir);
}

void GDLaurelkeep::setTrophy(String name) {
	const char *cname = library_text(name);
	if (!cname) {
		return;
	}
	LaurelkeepSetTrophy(game_id, cname);
}

void GDLaurelkeep::setTrophyStat(String name, int progress) {
	const char *cname = library_text(name);
	if (!cname) {
		return;
	}
	LaurelkeepSetTrophyStat(game_id, cname, progress);
}
