// The four file callbacks as the trophy library gets them from start, called directly
// over real files of this machine, which the fake engine's File reads.
#include "LoadedPlugin.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <Reference.hpp>
#include <Wrapped.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using fake::Delivery;
using fake::Var;
using laurelkeep_double::Callbacks;

constexpr uint64_t GIB = uint64_t(1) << 30;
constexpr int64_t FOUR_GIB = int64_t(1) << 32;
constexpr int64_t MAX_ENGINE_REQUEST = 0x7fffffff;

// What the file holds at p_offset: varied enough that a byte from the wrong place shows.
uint8_t pattern(uint64_t p_offset) {
	const uint32_t x = uint32_t(p_offset) * 2654435761u;
	return uint8_t((x >> 24) ^ (x >> 8) ^ uint32_t(p_offset >> 32));
}

// What the callbacks' caller put in its buffer; none of these is the engine's unread filler.
uint8_t canary(size_t p_index) {
	return uint8_t(0xa0 + p_index % 16);
}

// A caller's buffer of p_room bytes followed by guard bytes, all holding the canary.
class Guarded {
	static constexpr size_t GUARD = 64;
	std::vector<uint8_t> bytes;

public:
	explicit Guarded(size_t p_room) :
		bytes(p_room + GUARD) {
		refill();
	}

	void refill() {
		for (size_t i = 0; i < bytes.size(); i++) {
			bytes[i] = canary(i);
		}
	}

	void *data() { return bytes.data(); }

	// The written front is p_expected, and every byte after it still holds the canary.
	::testing::AssertionResult holds(const std::vector<uint8_t> &p_expected) const {
		if (p_expected.size() > bytes.size()) {
			return ::testing::AssertionFailure() << "expected more bytes than the buffer has";
		}
		for (size_t i = 0; i < p_expected.size(); i++) {
			if (bytes[i] != p_expected[i]) {
				return ::testing::AssertionFailure() << "byte " << i << " is " << int(bytes[i]) << ", expected " << int(p_expected[i]);
			}
		}
		for (size_t i = p_expected.size(); i < bytes.size(); i++) {
			if (bytes[i] != canary(i)) {
				return ::testing::AssertionFailure() << "byte " << i << " was written, beyond the " << p_expected.size() << " delivered";
			}
		}
		return ::testing::AssertionSuccess();
	}

	::testing::AssertionResult untouched() const { return holds({}); }

	std::vector<uint8_t> front(size_t p_count) const { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(p_count)); }
};

std::vector<uint8_t> pattern_bytes(uint64_t p_from, uint64_t p_count) {
	std::vector<uint8_t> result(p_count);
	for (uint64_t i = 0; i < p_count; i++) {
		result[i] = pattern(p_from + i);
	}
	return result;
}

// The plug-in loaded, started once, and a scratch directory of the machine's own for files.
class FileCallbacks : public LoadedPlugin {
protected:
	Callbacks cb;
	std::string dir;
	int objects_before = 0;
	int allocs_before = 0;
	int pools_before = 0;
	int strings_before = 0;
	int char_strings_before = 0;

	void SetUp() override {
		LoadedPlugin::SetUp();
		const fake::Instance owner = make();
		call(owner, "start", { Var::boolean(true), Var::string("") });
		cb = laurelkeep_double::callbacks();
		ASSERT_TRUE(cb.size && cb.open && cb.read && cb.close) << "start handed over no callbacks";

		std::string pattern_dir = ::testing::TempDir() + "laurelkeep-callbacks-XXXXXX";
		ASSERT_NE(mkdtemp(pattern_dir.data()), nullptr) << strerror(errno);
		dir = pattern_dir;

		objects_before = engine.live_objects();
		allocs_before = engine.live_allocs();
		pools_before = engine.live_pool_arrays();
		strings_before = engine.live_strings();
		char_strings_before = engine.live_char_strings();
		engine.clear_calls();
	}

	void TearDown() override {
		if (!dir.empty()) {
			std::error_code ignored;
			std::filesystem::remove_all(dir, ignored);
		}
		LoadedPlugin::TearDown();
	}

	// A file of p_size pattern bytes at p_name within the scratch directory; its path.
	std::string write_file(const std::string &p_name, uint64_t p_size) {
		const std::string path = dir + "/" + p_name;
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		const std::vector<uint8_t> bytes = pattern_bytes(0, p_size);
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
		if (fd >= 0) {
			EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
			::close(fd);
		}
		return path;
	}

	// A sparse file of p_length bytes, zero except for pattern bytes in [p_from, p_to).
	std::string write_sparse(const std::string &p_name, int64_t p_length, int64_t p_from = 0, int64_t p_to = 0) {
		const std::string path = dir + "/" + p_name;
		const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
		if (fd >= 0) {
			EXPECT_EQ(ftruncate(fd, p_length), 0) << strerror(errno);
			const std::vector<uint8_t> bytes = pattern_bytes(uint64_t(p_from), uint64_t(p_to - p_from));
			if (!bytes.empty()) {
				EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), p_from), ssize_t(bytes.size()));
			}
			::close(fd);
		}
		return path;
	}

	// The engine File that a handle stands for: the handle is the binding layer's wrapper.
	godot_object *file_of(void *p_handle) const {
		return static_cast<godot::_Wrapped *>(p_handle)->_owner;
	}

	void expect_nothing_left() {
		SCOPED_TRACE(engine.live_summary());
		EXPECT_EQ(engine.live_files(), 0);
		EXPECT_EQ(engine.live_objects(), objects_before);
		EXPECT_EQ(engine.live_allocs(), allocs_before);
		EXPECT_EQ(engine.live_pool_arrays(), pools_before);
		EXPECT_EQ(engine.live_read_accesses(), 0);
		EXPECT_EQ(engine.live_strings(), strings_before);
		EXPECT_EQ(engine.live_char_strings(), char_strings_before);
		EXPECT_EQ(engine.pool_get_calls(), 0) << "bytes are copied through the read access, not one call each";
	}

	// Every printed engine error is the one for a File used before it was opened.
	void expect_only_not_open_errors() {
		for (const fake::Message &m : engine.errors()) {
			EXPECT_EQ(m.description, "File must be opened before use.") << "in " << m.function;
		}
	}
};

// --- Size and open: engine calls and references ---

TEST_F(FileCallbacks, SizeMeasuresAFileAndDestroysIt) {
	const std::string path = write_file("trophies.txt", 1234);

	EXPECT_EQ(cb.size(path.c_str()), 1234u);

	// init_ref takes the first reference; the unreference that follows is the last, hence the destroy.
	EXPECT_EQ(engine.call_names(), (std::vector<std::string>{ "new _File", "Reference.init_ref", "File.open", "File.get_len", "File.close", "Reference.unreference", "object_destroy" }));
	EXPECT_FALSE(engine.is_live(engine.last_file()));
	EXPECT_TRUE(engine.errors().empty());
	expect_nothing_left();
}

TEST_F(FileCallbacks, OpenGivesAHandleCarryingOneReference) {
	const std::string path = write_file("game.txt", 10);

	void *first = cb.open(path.c_str());

	ASSERT_NE(first, nullptr);
	godot_object *file = engine.last_file();
	EXPECT_EQ(file_of(first), file) << "the handle is the wrapper of the File just made";
	EXPECT_EQ(engine.call_names(), (std::vector<std::string>{ "new _File", "Reference.init_ref", "File.open", "Reference.reference", "Reference.unreference" }));
	EXPECT_EQ(engine.reference_count(file), 1);
	fake::FileState *state = engine.file(file);
	ASSERT_NE(state, nullptr);
	EXPECT_TRUE(state->is_open());
	EXPECT_EQ(state->open_path, path);
	EXPECT_EQ(state->open_mode, 1) << "File.READ";

	void *second = cb.open(path.c_str());

	ASSERT_NE(second, nullptr);
	EXPECT_NE(second, first);
	EXPECT_NE(file_of(second), file);
	EXPECT_EQ(engine.reference_count(file_of(second)), 1);
	EXPECT_EQ(engine.reference_count(file), 1);
	EXPECT_EQ(engine.live_files(), 2);

	cb.close(first);
	cb.close(second);
	expect_nothing_left();
}

// Close ends the file before it gives back the handle's reference, and destroys the File
// only when that reference was the last.
TEST_F(FileCallbacks, CloseClosesThenGivesBackTheReference) {
	const std::string path = write_file("game.txt", 10);
	for (bool held_elsewhere : { false, true }) {
		SCOPED_TRACE(held_elsewhere ? "another reference held" : "the handle's reference is the last");
		void *handle = cb.open(path.c_str());
		ASSERT_NE(handle, nullptr);
		godot_object *file = file_of(handle);
		godot::Reference *other = static_cast<godot::Reference *>(handle);
		if (held_elsewhere) {
			other->reference();
		}
		engine.clear_calls();

		cb.close(handle);

		if (held_elsewhere) {
			EXPECT_EQ(engine.call_names(file), (std::vector<std::string>{ "File.close", "Reference.unreference" }));
			ASSERT_TRUE(engine.is_live(file));
			EXPECT_EQ(engine.reference_count(file), 1);
			EXPECT_FALSE(engine.file(file)->is_open());
			if (other->unreference()) {
				other->free();
			}
		} else {
			EXPECT_EQ(engine.call_names(file), (std::vector<std::string>{ "File.close", "Reference.unreference", "object_destroy" }));
			EXPECT_FALSE(engine.is_live(file));
		}
		expect_nothing_left();
	}
}

// The name reaches File.open as the library gave it, read as UTF-8; the engine alone
// resolves it.
TEST_F(FileCallbacks, NamesReachTheEngineAsGiven) {
	engine.set_res_root(dir + "/project");
	struct Case {
		const char *what;
		std::string made; // the file, within the scratch directory
		std::string name; // what the library asks for
	};
	const Case cases[] = {
		{ "absolute path", "plain.txt", dir + "/plain.txt" },
		{ "non-ASCII name", "dossier \xc3\xa9t\xc3\xa9/troph\xc3\xa9"
							"es \xf0\x9f\x8f\x86.txt",
		  dir + "/dossier \xc3\xa9t\xc3\xa9/troph\xc3\xa9"
				"es \xf0\x9f\x8f\x86.txt" },
		{ "engine path", "project/data/game.txt", "res://data/game.txt" },
		{ "doubled separator", "sub/two.txt", dir + "/sub//two.txt" },
		{ "backslash separators", "win/game.txt", dir + "/win\\game.txt" },
		{ "no extension, odd case", "GaMe", dir + "/GaMe" },
	};
	uint64_t size = 17;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		write_file(c.made, size);

		EXPECT_EQ(cb.size(c.name.c_str()), size);

		// The caller may reuse the name once the callback returns.
		std::string name = c.name;
		void *handle = cb.open(name.c_str());
		name.assign(name.size(), 'x');
		ASSERT_NE(handle, nullptr);
		fake::FileState *state = engine.file(file_of(handle));
		ASSERT_NE(state, nullptr);
		EXPECT_EQ(state->open_path, c.name);
		EXPECT_TRUE(state->is_open());
		Guarded buf(256);
		EXPECT_EQ(cb.read(handle, buf.data(), 256), size);
		EXPECT_TRUE(buf.holds(pattern_bytes(0, size)));
		cb.close(handle);
		size += 13;
	}
	EXPECT_TRUE(engine.errors().empty());
	expect_nothing_left();
}

// Neither size nor open tells a missing file apart: the engine's File that did not open
// reports length 0, and reads of it deliver nothing. The engine complains of each use of
// the unopened File; those errors are the engine's, and expected.
TEST_F(FileCallbacks, AMissingFileIsSizeZeroAndAnOpenHandleThatReadsNothing) {
	const std::string missing = dir + "/no such file.txt";

	EXPECT_EQ(cb.size(missing.c_str()), 0u);
	EXPECT_EQ(engine.live_files(), 0);

	void *handle = cb.open(missing.c_str());

	ASSERT_NE(handle, nullptr);
	godot_object *file = file_of(handle);
	EXPECT_EQ(engine.reference_count(file), 1);
	ASSERT_NE(engine.file(file), nullptr);
	EXPECT_FALSE(engine.file(file)->is_open());
	EXPECT_EQ(engine.file(file)->open_path, missing);

	Guarded buf(32);
	EXPECT_EQ(cb.read(handle, buf.data(), 32), 0u);
	EXPECT_TRUE(buf.untouched());

	engine.clear_calls();
	cb.close(handle);
	EXPECT_EQ(engine.call_names(file), (std::vector<std::string>{ "File.close", "Reference.unreference", "object_destroy" }));
	EXPECT_FALSE(engine.errors().empty());
	expect_only_not_open_errors();
	expect_nothing_left();
}

TEST_F(FileCallbacks, AnEmptyFileIsSizeZeroAndReadsNothing) {
	const std::string path = write_file("empty.txt", 0);

	EXPECT_EQ(cb.size(path.c_str()), 0u);

	void *handle = cb.open(path.c_str());
	ASSERT_NE(handle, nullptr);
	fake::FileState *state = engine.file(file_of(handle));
	ASSERT_NE(state, nullptr);
	EXPECT_TRUE(state->is_open());
	Guarded buf(16);
	EXPECT_EQ(cb.read(handle, buf.data(), 16), 0u);
	EXPECT_EQ(cb.read(handle, buf.data(), 16), 0u);
	EXPECT_TRUE(buf.untouched());
	cb.close(handle);

	EXPECT_TRUE(engine.errors().empty());
	expect_nothing_left();
}

// The length passes at its full 64 bits.
TEST_F(FileCallbacks, SizeOfASparseFileOf5GiB) {
	const std::string path = write_sparse("big.bin", int64_t(5 * GIB));

	EXPECT_EQ(cb.size(path.c_str()), 5368709120u);

	EXPECT_TRUE(engine.errors().empty());
	expect_nothing_left();
}

// --- Read: the clamp, what the engine is asked, and what reaches the buffer ---

// The small file holds SMALL pattern bytes; the big one, BIG bytes, is zero except for
// pattern bytes around its 4 GiB mark.
constexpr int64_t SMALL = 100;
constexpr int64_t BIG = FOUR_GIB + 64;
constexpr int64_t BIG_DATA_FROM = FOUR_GIB - 32;
constexpr int64_t BIG_DATA_TO = FOUR_GIB + 32;

struct ClampCase {
	const char *name;
	bool big;
	int64_t position;
	std::optional<int64_t> length; // what get_len reports instead of the real length
	Delivery delivery;
	uint64_t count;
	// Exactly the get_buffer arguments expected; empty: a request too large for one engine
	// call, where each request must be within the engine's limit (and the engine delivers none).
	std::vector<int64_t> requests;
	uint64_t result;
	size_t errors; // engine errors: a negative length refused
};

void PrintTo(const ClampCase &p_case, std::ostream *p_os) {
	*p_os << p_case.name;
}

class ReadClamp : public FileCallbacks, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ReadClamp, AsksTheEngineAndCopiesWhatItDelivered) {
	const ClampCase &c = GetParam();
	const std::string path = c.big ? write_sparse("big.bin", BIG, BIG_DATA_FROM, BIG_DATA_TO) : write_file("small.bin", SMALL);
	void *handle = cb.open(path.c_str());
	ASSERT_NE(handle, nullptr);
	fake::FileState *state = engine.file(file_of(handle));
	ASSERT_NE(state, nullptr);
	ASSERT_TRUE(state->is_open());
	state->position = c.position;
	state->length_override = c.length;
	state->delivery = c.delivery;
	const size_t errors_before = engine.errors().size();

	Guarded buf(256);
	const uint64_t result = cb.read(handle, buf.data(), c.count);

	EXPECT_EQ(result, c.result);
	if (c.requests.empty()) {
		EXPECT_FALSE(state->get_buffer_args.empty());
		for (int64_t r : state->get_buffer_args) {
			EXPECT_GT(r, 0);
			EXPECT_LE(r, MAX_ENGINE_REQUEST) << "more than the engine takes in one request";
		}
	} else {
		EXPECT_EQ(state->get_buffer_args, c.requests);
		EXPECT_EQ(engine.errors().size() - errors_before, c.errors);
	}
	std::vector<uint8_t> expected(size_t(std::min<uint64_t>(result, 256)));
	for (size_t i = 0; i < expected.size(); i++) {
		const int64_t at = c.position + int64_t(i);
		expected[i] = !c.big || (at >= BIG_DATA_FROM && at < BIG_DATA_TO) ? pattern(uint64_t(at)) : 0;
	}
	EXPECT_TRUE(buf.holds(expected));
	EXPECT_EQ(state->position, c.position + int64_t(result)) << "the result is not what the engine delivered";

	cb.close(handle);
	expect_nothing_left();
}

const uint64_t TOP = UINT64_MAX;
const uint64_t HALF = uint64_t(1) << 63;

INSTANTIATE_TEST_SUITE_P(Cases, ReadClamp,
						 ::testing::Values(
								 // Within a small file: the Part's clamp, one request, the bytes delivered.
								 ClampCase{ "Within", false, 10, {}, Delivery::all(), 20, { 20 }, 20, 0 },
								 ClampCase{ "WholeFile", false, 0, {}, Delivery::all(), SMALL, { SMALL }, SMALL, 0 },
								 ClampCase{ "PastTheEnd", false, 90, {}, Delivery::all(), 20, { 10 }, 10, 0 },
								 ClampCase{ "AtTheEnd", false, SMALL, {}, Delivery::all(), 20, { 0 }, 0, 0 },
								 ClampCase{ "AtTheEndCountZero", false, SMALL, {}, Delivery::all(), 0, { 0 }, 0, 0 },
								 ClampCase{ "CountZero", false, 10, {}, Delivery::all(), 0, { 0 }, 0, 0 },
								 ClampCase{ "Count2Pow31", false, 10, {}, Delivery::all(), uint64_t(1) << 31, { 90 }, 90, 0 },
								 ClampCase{ "Count2Pow32Plus5", false, 10, {}, Delivery::all(), (uint64_t(1) << 32) + 5, { 90 }, 90, 0 },
								 ClampCase{ "CountJustBelow2Pow63", false, 10, {}, Delivery::all(), HALF - 1, { 90 }, 90, 0 },
								 ClampCase{ "Count2Pow63", false, 10, {}, Delivery::all(), HALF, { 90 }, 90, 0 },
								 ClampCase{ "Count2Pow63Plus1", false, 10, {}, Delivery::all(), HALF + 1, { 90 }, 90, 0 },
								 ClampCase{ "CountTop", false, 10, {}, Delivery::all(), TOP, { 90 }, 90, 0 },
								 ClampCase{ "CountTopAtTheEnd", false, SMALL, {}, Delivery::all(), TOP, { 0 }, 0, 0 },
								 // The file became shorter than the position: the engine refuses the negative length.
								 ClampCase{ "BeyondTheLength", false, 60, 50, Delivery::all(), 10, { -10 }, 0, 1 },
								 ClampCase{ "BeyondTheLengthCountZero", false, 60, 50, Delivery::all(), 0, { -10 }, 0, 1 },
								 // The engine delivers less than asked: the result and the copy follow the position.
								 ClampCase{ "DeliversSome", false, 10, {}, Delivery::at_most(7), 50, { 50 }, 7, 0 },
								 ClampCase{ "DeliversOne", false, 10, {}, Delivery::at_most(1), 50, { 50 }, 1, 0 },
								 ClampCase{ "DeliversNone", false, 10, {}, Delivery::none(), 50, { 50 }, 0, 0 },
								 // Positions and lengths past 4 GiB keep all their bits.
								 ClampCase{ "Across4GiB", true, FOUR_GIB - 16, {}, Delivery::all(), 32, { 32 }, 32, 0 },
								 ClampCase{ "PastTheEndOver4GiB", true, FOUR_GIB + 60, {}, Delivery::all(), 100, { 4 }, 4, 0 },
								 ClampCase{ "AtTheEndOver4GiB", true, BIG, {}, Delivery::all(), 5, { 0 }, 0, 0 },
								 ClampCase{ "LowPositionInAFileOver4GiB", true, 1000, {}, Delivery::all(), 20, { 20 }, 20, 0 },
								 ClampCase{ "PositionPast2GiB", true, (int64_t(1) << 31) + 10, {}, Delivery::all(), 20, { 20 }, 20, 0 },
								 ClampCase{ "CountTopNear4GiB", true, FOUR_GIB - 16, {}, Delivery::all(), TOP, { 80 }, 80, 0 },
								 ClampCase{ "BeyondTheLengthOver4GiB", true, FOUR_GIB + 60, FOUR_GIB + 50, Delivery::all(), 10, { -10 }, 0, 1 },
								 ClampCase{ "PositionNearLengthOver2Pow32", false, 10, FOUR_GIB + 100, Delivery::all(), 50, { 50 }, 50, 0 },
								 // More than one engine request can take: each request within its limit.
								 ClampCase{ "Count3GiB", false, 10, int64_t(3 * GIB), Delivery::none(), 3 * GIB, {}, 0, 0 },
								 ClampCase{ "Count2Pow32Over4GiB", false, 10, FOUR_GIB + 100, Delivery::none(), uint64_t(1) << 32, {}, 0, 0 },
								 ClampCase{ "CountTopOver5GiB", false, int64_t(GIB), int64_t(5 * GIB), Delivery::none(), TOP, {}, 0, 0 }),
						 [](const ::testing::TestParamInfo<ClampCase> &p_info) { return std::string(p_info.param.name); });

// Read to its end in pieces of any size, a file yields each byte once, in order, and
// then nothing however often it is asked.
TEST_F(FileCallbacks, ReadsAFileInPiecesOfAnySize) {
	constexpr uint64_t LENGTH = 70001;
	const std::string path = write_file("pieces.bin", LENGTH);
	for (size_t piece : { size_t(1), size_t(3), size_t(7), size_t(4096), size_t(65536), size_t(LENGTH + 1000) }) {
		SCOPED_TRACE("pieces of " + std::to_string(piece));
		void *handle = cb.open(path.c_str());
		ASSERT_NE(handle, nullptr);
		std::vector<uint8_t> got;
		Guarded buf(piece);
		for (;;) {
			buf.refill();
			const uint64_t n = cb.read(handle, buf.data(), piece);
			if (n == 0) {
				break;
			}
			ASSERT_LE(n, piece);
			ASSERT_LE(got.size() + n, LENGTH) << "more bytes than the file has";
			const std::vector<uint8_t> front = buf.front(size_t(n));
			ASSERT_TRUE(buf.holds(front));
			got.insert(got.end(), front.begin(), front.end());
			engine.clear_calls();
		}
		EXPECT_EQ(got, pattern_bytes(0, LENGTH));
		for (int again = 0; again < 3; again++) {
			buf.refill();
			EXPECT_EQ(cb.read(handle, buf.data(), piece), 0u);
			EXPECT_TRUE(buf.untouched());
		}
		cb.close(handle);
	}
	EXPECT_TRUE(engine.errors().empty());
	expect_nothing_left();
}

// --- Arguments that the contract does not expect, and an engine without Files ---

TEST_F(FileCallbacks, NullArgumentsCrashNothing) {
	Guarded buf(16);

	EXPECT_EQ(cb.size(nullptr), 0u);
	void *nameless = cb.open(nullptr);
	EXPECT_NE(nameless, nullptr) << "open promises a handle";
	EXPECT_EQ(cb.read(nameless, buf.data(), 16), 0u);
	EXPECT_TRUE(buf.untouched());
	cb.close(nameless);

	EXPECT_EQ(cb.read(nullptr, buf.data(), 16), 0u);
	EXPECT_TRUE(buf.untouched());
	cb.close(nullptr);

	// A read that can write nothing takes nothing from the file either.
	const std::string path = write_file("ten.bin", 10);
	void *handle = cb.open(path.c_str());
	ASSERT_NE(handle, nullptr);
	EXPECT_EQ(cb.read(handle, nullptr, 10), 0u);
	EXPECT_EQ(cb.read(handle, buf.data(), 16), 10u);
	EXPECT_TRUE(buf.holds(pattern_bytes(0, 10)));
	cb.close(handle);

	expect_only_not_open_errors();
	expect_nothing_left();
}

enum class NoFile {
	NO_CONSTRUCTOR,
	CONSTRUCTOR_GIVES_NULL,
};

class EngineWithoutFiles : public FileCallbacks, public ::testing::WithParamInterface<NoFile> {
protected:
	void SetUp() override {
		// The binding layer looks the constructor up when the plug-in loads.
		if (GetParam() == NoFile::NO_CONSTRUCTOR) {
			engine.no_file_constructor(true);
		} else {
			engine.file_constructor_yields_null(true);
		}
		FileCallbacks::SetUp();
	}
};

TEST_P(EngineWithoutFiles, CallbacksKeepTheirPromises) {
	const std::string path = write_file("game.txt", 10);

	EXPECT_EQ(cb.size(path.c_str()), 0u);
	void *handle = cb.open(path.c_str());
	EXPECT_NE(handle, nullptr) << "open promises a handle";
	Guarded buf(16);
	EXPECT_EQ(cb.read(handle, buf.data(), 16), 0u);
	EXPECT_TRUE(buf.untouched());
	cb.close(handle);

	EXPECT_TRUE(engine.errors().empty());
	expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Ways, EngineWithoutFiles, ::testing::Values(NoFile::NO_CONSTRUCTOR, NoFile::CONSTRUCTOR_GIVES_NULL),
						 [](const ::testing::TestParamInfo<NoFile> &p_info) {
							 return std::string(p_info.param == NoFile::NO_CONSTRUCTOR ? "NoConstructor" : "ConstructorGivesNull");
						 });

// --- Objects going away ---

using DestroyingAnObject = LoadedPlugin;

// The library is never shut down or told of an object's end, game or no game.
TEST_F(DestroyingAnObject, CallsNothingInTheTrophyLibrary) {
	for (bool with_game : { false, true }) {
		SCOPED_TRACE(with_game ? "with a game" : "without a game");
		const fake::Instance owner = make();
		if (with_game) {
			laurelkeep_double::push_game_id(3);
			call(owner, "setGameFromFile", { Var::string("game.txt"), Var::string("") });
		}
		const size_t calls_before = laurelkeep_double::calls().size();

		engine.destroy(owner);

		EXPECT_FALSE(engine.is_live(owner.owner));
		EXPECT_EQ(laurelkeep_double::calls().size(), calls_before);
	}
}

} // namespace
