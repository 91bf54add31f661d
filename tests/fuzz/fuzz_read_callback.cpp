// Fuzzes the plug-in's read callback over the fake engine's File: the input picks the
// file's length (up to past 2^40), the position (within the last 64 KiB, or beyond the
// length), the count (0 to 2^64 - 1) and how much of a request the engine delivers.
//
// The file is a real sparse file of exactly the chosen length, so the fake's get_len and
// its reads at the position agree with it; only the bytes from the position to the end are
// written, each a function of its offset, so a byte from the wrong offset shows. At most
// 64 KiB remain after the position, so no buffer here outgrows the fuzzer's memory limit
// whatever the count: the callback may write no more than the bytes that remain.
//
// Input, little-endian, missing bytes read as 0:
//   [0]      length anchor (of length_anchors, modulo)
//   [1..4]   length offset, signed 32-bit, added to the anchor (the sum clamped to 0..)
//   [5]      position kind: 0 within (so many bytes back from the end), 1 just beyond the
//            length, 2 far beyond it (modulo 3)
//   [6..9]   position distance, unsigned 32-bit
//   [10]     count anchor (of count_anchors and then the bytes that remain, modulo)
//   [11..14] count offset, signed 32-bit, added modulo 2^64
//   [15]     delivery: 0 all, 1 at most the limit, 2 none (modulo 3)
//   [16..19] delivery limit, signed 32-bit
#include "FakeEngine.h"
#include "LaurelkeepDouble.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

extern "C" void godot_gdnative_init(godot_gdnative_init_options *o);
extern "C" void godot_nativescript_init(void *handle);

namespace {

void check(bool p_ok, const char *p_what) {
	if (!p_ok) {
		fprintf(stderr, "fuzz_read_callback: %s\n", p_what);
		abort();
	}
}

// The fake engine reports what would crash the real one through ADD_FAILURE; outside a
// running test nothing would stop on that, so every such failure ends the run as a finding.
class AbortOnFailure : public testing::EmptyTestEventListener {
	void OnTestPartResult(const testing::TestPartResult &p_result) override {
		if (p_result.failed()) {
			fprintf(stderr, "fuzz_read_callback: the fake engine failed: %s\n", p_result.message());
			abort();
		}
	}
};

constexpr int64_t KiB = 1024;
constexpr int64_t GiB = KiB * KiB * KiB;
// The most bytes that may remain after the position.
constexpr int64_t window = 64 * KiB;
constexpr size_t guard = 64;

// Lengths and counts gather around the limits of 32-bit positions and sizes, where a
// narrowing would show, and reach far past them.
const int64_t length_anchors[] = { 0, 2 * GiB, 4 * GiB, 5 * GiB, 6 * GiB, 1024 * GiB };
constexpr int64_t longest = 1024 * GiB + 2 * GiB;

// One more choice than these stands for the bytes that remain.
const uint64_t count_anchors[] = {
	0,
	(uint64_t(1) << 31) - 1,
	uint64_t(1) << 31,
	(uint64_t(1) << 32) - 1,
	uint64_t(1) << 32,
	(uint64_t(1) << 63) - 1,
	uint64_t(1) << 63,
	std::numeric_limits<uint64_t>::max(),
};

// The file's byte at p_index bytes past p_position: a function of the offset, different for
// offsets 2^32 apart too.
uint8_t file_byte(int64_t p_position, size_t p_index) {
	const uint64_t offset = static_cast<uint64_t>(p_position) + p_index;
	return static_cast<uint8_t>((offset * 0x9E3779B97F4A7C15u) >> 56);
}

class Input {
public:
	Input(const uint8_t *p_data, size_t p_size) :
		data(p_data), size(p_size) {}

	uint8_t u8() { return static_cast<uint8_t>(take(1)); }
	uint32_t u32() { return static_cast<uint32_t>(take(4)); }
	int32_t i32() { return static_cast<int32_t>(u32()); }

private:
	const uint8_t *data;
	size_t size;
	size_t used = 0;

	uint64_t take(int p_bytes) {
		uint64_t value = 0;
		for (int i = 0; i < p_bytes; i++) {
			const uint64_t byte = used < size ? data[used] : 0;
			value |= byte << (8 * i);
			used++;
		}
		return value;
	}
};

struct Case {
	int64_t length;
	int64_t position;
	uint64_t count;
	fake::Delivery delivery;
	// Derived: the bytes that remain after the position, the smaller of those and the count,
	// and what a right callback returns.
	int64_t remaining;
	uint64_t want;
	uint64_t expected;
};

Case decode(const uint8_t *p_data, size_t p_size) {
	Input in(p_data, p_size);
	Case c;
	const int64_t anchor = length_anchors[in.u8() % std::size(length_anchors)];
	c.length = std::clamp<int64_t>(anchor + in.i32(), 0, longest);

	const uint8_t kind = in.u8() % 3;
	const uint32_t distance = in.u32();
	if (kind == 0) {
		c.position = c.length - static_cast<int64_t>(distance % (std::min(c.length, window) + 1));
	} else if (kind == 1) {
		c.position = c.length + 1 + distance;
	} else {
		const uint64_t far = static_cast<uint64_t>(c.length) + 1 + (static_cast<uint64_t>(distance) << 31);
		c.position = static_cast<int64_t>(std::min<uint64_t>(far, std::numeric_limits<int64_t>::max()));
	}
	c.remaining = c.position <= c.length ? c.length - c.position : 0;

	const size_t pick = in.u8() % (std::size(count_anchors) + 1);
	const uint64_t base = pick < std::size(count_anchors) ? count_anchors[pick] : static_cast<uint64_t>(c.remaining);
	c.count = base + static_cast<uint64_t>(static_cast<int64_t>(in.i32()));

	const uint8_t delivery = in.u8() % 3;
	const int32_t limit = in.i32();

	// Of the smaller of the count and the bytes that remain, the engine delivers what it
	// delivers; from beyond the length nothing remains.
	c.want = std::min(c.count, static_cast<uint64_t>(c.remaining));
	if (delivery == 0) {
		c.delivery = fake::Delivery::all();
		c.expected = c.want;
	} else if (delivery == 1) {
		c.delivery = fake::Delivery::at_most(limit);
		c.expected = std::min(c.want, static_cast<uint64_t>(std::max(limit, 0)));
	} else {
		c.delivery = fake::Delivery::none();
		c.expected = 0;
	}
	return c;
}

// The plug-in loaded into a fake engine, and the four callbacks its start handed over.
struct Session {
	fake::Engine engine;
	fake::Instance object; // start is a member: the callbacks come through one GDLaurelkeep
	laurelkeep_double::Callbacks callbacks;
	// What is live once start has run; a read and a close leave it so.
	int objects = 0;
	int strings = 0;
	int pools = 0;
	int allocs = 0;

	Session() {
		laurelkeep_double::reset();
		godot_gdnative_init(engine.init_options());
		engine.nativescript_init(&godot_nativescript_init);
		object = engine.instance("GDLaurelkeep");
		engine.call("GDLaurelkeep", "start", object.user_data, { fake::Var::boolean(false), fake::Var::string("") });
		callbacks = laurelkeep_double::callbacks();
		check(callbacks.size && callbacks.open && callbacks.read && callbacks.close, "start handed over no callbacks");
		objects = engine.live_objects();
		strings = engine.live_strings();
		pools = engine.live_pool_arrays();
		allocs = engine.live_allocs();
	}
	~Session() { engine.destroy(object); }
	Session(const Session &) = delete;
	Session &operator=(const Session &) = delete;
};

std::string path;
int file_fd = -1;

void remove_file() {
	if (!path.empty()) {
		::unlink(path.c_str());
	}
}

// Makes the file exactly p_length bytes long, a hole up to p_from and file_byte from there
// to the end.
void lay_out(int64_t p_length, int64_t p_from) {
	check(::ftruncate(file_fd, 0) == 0 && ::ftruncate(file_fd, p_length) == 0, "cannot size the scratch file");
	std::vector<uint8_t> tail(static_cast<size_t>(p_length - p_from));
	for (size_t i = 0; i < tail.size(); i++) {
		tail[i] = file_byte(p_from, i);
	}
	size_t written = 0;
	while (written < tail.size()) {
		const ssize_t n = ::pwrite(file_fd, tail.data() + written, tail.size() - written, p_from + static_cast<int64_t>(written));
		check(n > 0, "cannot write the scratch file");
		written += static_cast<size_t>(n);
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
	const char *tmp = getenv("TMPDIR");
	path = std::string(tmp && *tmp ? tmp : "/tmp") + "/laurelkeep-read-fuzz.XXXXXX";
	file_fd = ::mkstemp(&path[0]);
	check(file_fd >= 0, "cannot make the scratch file");
	atexit(remove_file);
	check(::ftruncate(file_fd, longest) == 0, "the scratch file system holds no sparse file of 1 TiB");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_data, size_t p_size) {
	const Case c = decode(p_data, p_size);
	lay_out(c.length, std::min(c.position, c.length));

	// A fresh engine for every input keeps the inputs independent of each other.
	Session session;
	fake::Engine &engine = session.engine;
	const laurelkeep_double::Callbacks &callbacks = session.callbacks;

	check(callbacks.size(path.c_str()) == static_cast<uint64_t>(c.length), "the size callback reported another length");
	void *fd = callbacks.open(path.c_str());
	godot_object *object = engine.last_file();
	fake::FileState *file = engine.file(object);
	check(fd != nullptr && file != nullptr && file->is_open(), "the open callback gave no open File");
	file->position = c.position;
	file->delivery = c.delivery;
	const size_t errors_before = engine.errors().size();

	// Room for what may be written and a guard after it; each byte starts as the complement
	// of the file's byte at its place, so that any byte written shows, a right one too.
	const size_t room = static_cast<size_t>(c.want) + guard;
	std::vector<uint8_t> buffer(room);
	for (size_t i = 0; i < room; i++) {
		buffer[i] = static_cast<uint8_t>(~file_byte(c.position, i));
	}

	const uint64_t result = callbacks.read(fd, buffer.data(), c.count);

	check(result <= c.count, "the result exceeds the count");
	check(result == c.expected, "the result is not the engine's delivery of min(count, remaining)");
	for (size_t i = 0; i < room; i++) {
		const uint8_t file_at = file_byte(c.position, i);
		if (i < result) {
			check(buffer[i] == file_at, "a byte of the result is not the file's byte at that position");
		} else {
			check(buffer[i] == static_cast<uint8_t>(~file_at), "a byte after the result was written");
		}
	}
	check(static_cast<uint64_t>(file->position) == static_cast<uint64_t>(c.position) + result, "the position did not move by the result");
	// The engine's get_buffer allocates all it is asked for at once: it is never asked for
	// more than the callback may copy, and for nothing past the end.
	for (int64_t asked : file->get_buffer_args) {
		if (c.position <= c.length) {
			check(asked >= 0 && static_cast<uint64_t>(asked) <= c.want, "get_buffer was asked for more than min(count, remaining)");
		} else {
			check(asked <= 0, "get_buffer was asked to read beyond the length");
		}
	}
	if (c.position <= c.length) {
		check(engine.errors().size() == errors_before, "a read within the file made the engine print an error");
	}

	callbacks.close(fd);
	check(!engine.is_live(object) && engine.live_files() == 0, "close left the File alive");
	check(engine.live_objects() == session.objects && engine.live_strings() == session.strings && engine.live_pool_arrays() == session.pools && engine.live_read_accesses() == 0 && engine.live_allocs() == session.allocs,
		  "the callbacks left engine values alive");
	return 0;
}
