// The fake engine on its own, driven through the C tables as the binding layer drives it,
// so that the plug-in's tests can trust what it reports.
#include "FakeEngine.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Scans the extension list and returns the first table of the wanted type, or null when the engine
// offers none. The position in the list does not matter, so a shape that puts PluginScript first
// still finds NativeScript. Only the head of each extension is looked at; newer versions hang off
// its next pointer.
const godot_gdnative_api_struct *find_extension(const godot_gdnative_core_api_struct *p_core, unsigned int p_type) {
	for (unsigned int i = 0; i < p_core->num_extensions; i++) {
		if (p_core->extensions[i]->type == p_type) {
			return p_core->extensions[i];
		}
	}
	return nullptr;
}

// Collects versions by following next from the given table, so the result keeps the order of the
// links. A null start gives an empty vector. The core table can be passed after a cast because it
// begins with the same type, version and next fields as the generic struct.
std::vector<godot_gdnative_api_version> chain(const godot_gdnative_api_struct *p_first) {
	std::vector<godot_gdnative_api_version> versions;
	for (const godot_gdnative_api_struct *t = p_first; t; t = t->next) {
		versions.push_back(t->version);
	}
	return versions;
}

// Puts a space after each version, the last one too, which is why the expected strings end in a
// space: versions 1.0 and 1.1 become "1.0 1.1 ".
std::string text(const std::vector<godot_gdnative_api_version> &p_versions) {
	std::string out;
	for (const godot_gdnative_api_version &v : p_versions) {
		out += std::to_string(v.major) + "." + std::to_string(v.minor) + " ";
	}
	return out;
}

TEST(FakeEngineOptions, TablesFollowTheShape) {
	struct Case {
		const char *name;
		fake::ApiShape shape;
		const char *core_chain;
		const char *nativescript_chain; // "" when there is no NativeScript table
	};
	fake::ApiShape no_core_1_2;
	no_core_1_2.core_1_2 = false;
	fake::ApiShape no_nativescript;
	no_nativescript.nativescript = false;
	fake::ApiShape no_nativescript_1_1;
	no_nativescript_1_1.nativescript_1_1 = false;
	// Here the tables are all present but claim other versions, so the chain keeps its length and
	// only the numbers change: the core reads "1.0 1.1 2.0 ".
	fake::ApiShape wrong_versions;
	wrong_versions.nativescript_1_1_version = { 1, 0 };
	wrong_versions.core_1_2_version = { 2, 0 };
	fake::ApiShape nativescript_second;
	nativescript_second.nativescript_first = false;
	const Case cases[] = {
		{ "engine 3.2", fake::ApiShape(), "1.0 1.1 1.2 ", "1.0 1.1 " },
		{ "no core 1.2", no_core_1_2, "1.0 1.1 ", "1.0 1.1 " },
		{ "no NativeScript", no_nativescript, "1.0 1.1 1.2 ", "" },
		{ "no NativeScript 1.1", no_nativescript_1_1, "1.0 1.1 1.2 ", "1.0 " },
		{ "wrong versions", wrong_versions, "1.0 1.1 2.0 ", "1.0 1.0 " },
		{ "NativeScript second", nativescript_second, "1.0 1.1 1.2 ", "1.0 1.1 " },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The engine is local to the loop body because only one may exist at a time; each one is
		// gone before the next case, or the engine after the loop, is constructed.
		fake::Engine engine(c.shape);
		const godot_gdnative_init_options *options = engine.init_options();
		const godot_gdnative_core_api_struct *core = options->api_struct;
		EXPECT_EQ(core->type, unsigned(GDNATIVE_CORE));
		EXPECT_EQ(text(chain(reinterpret_cast<const godot_gdnative_api_struct *>(core))), c.core_chain);
		const godot_gdnative_api_struct *ns = find_extension(core, GDNATIVE_EXT_NATIVESCRIPT);
		EXPECT_EQ(ns ? text(chain(ns)) : std::string(), c.nativescript_chain);
		EXPECT_NE(options->gd_native_library, nullptr);
		EXPECT_NE(options->active_library_path, nullptr);
	}

	// The loop cannot tell the two extension orders apart, since find_extension gives the same
	// table for both. The order itself is checked here on the first entry.
	fake::Engine engine(nativescript_second);
	EXPECT_EQ(engine.init_options()->api_struct->extensions[0]->type, unsigned(GDNATIVE_EXT_PLUGINSCRIPT));
}

TEST(FakeEngineOptions, RecordsReportsAndKeepsInEditor) {
	fake::ApiShape shape;
	shape.in_editor = true;
	fake::Engine engine(shape);
	godot_gdnative_init_options *options = engine.init_options();
	EXPECT_TRUE(options->in_editor);
	// The wanted version comes first and the one found second: { 1, 1 } must come back as want and
	// { 1, 0 } as have, so swapped arguments would show in the minor numbers.
	options->report_version_mismatch(options->gd_native_library, "NativeScript", { 1, 1 }, { 1, 0 });
	options->report_loading_error(options->gd_native_library, "no table");
	ASSERT_EQ(engine.version_mismatches().size(), 1u);
	EXPECT_EQ(engine.version_mismatches()[0].what, "NativeScript");
	EXPECT_EQ(engine.version_mismatches()[0].want.minor, 1u);
	EXPECT_EQ(engine.version_mismatches()[0].have.minor, 0u);
	EXPECT_EQ(engine.version_mismatches()[0].library, options->gd_native_library);
	ASSERT_EQ(engine.loading_errors().size(), 1u);
	EXPECT_EQ(engine.loading_errors()[0].what, "no table");
	EXPECT_EQ(engine.live_strings(), 0) << "the library path is the engine's own";
}

class FakeEngineTest : public ::testing::Test {
protected:
	void SetUp() override {
		// mkdtemp overwrites the X characters in place, so the pattern has to be a writable array
		// and not a pointer to a literal. Each test gets a directory of its own.
		char pattern[] = "/tmp/fake-engine-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir = pattern;
	}

	// The files go first because rmdir removes only an empty directory. A test that creates a file
	// without make_file would therefore leave its directory behind.
	void TearDown() override {
		for (const std::string &path : made) {
			unlink(path.c_str());
		}
		rmdir(dir.c_str());
	}

	std::string make_file(const std::string &p_name, const std::string &p_bytes) {
		const std::string path = dir + "/" + p_name;
		FILE *f = fopen(path.c_str(), "wb");
		EXPECT_NE(f, nullptr);
		if (f) {
			// Writes by size and not up to a terminator, so the bytes may include NUL, and an
			// empty string makes an empty file.
			fwrite(p_bytes.data(), 1, p_bytes.size(), f);
			fclose(f);
		}
		made.push_back(path);
		return path;
	}

	godot_method_bind *bind(const char *p_class, const char *p_method) {
		// Every call through this helper adds an entry to engine.method_lookups(), also when it
		// finds nothing, so a test that counts lookups must count its uses of this helper.
		return api->godot_method_bind_get_method(p_class, p_method);
	}

	// A bool result must be one byte: the seven after it keep the caller's poison.
	bool call_bool(const char *p_class, const char *p_method, godot_object *p_object) {
		unsigned char ret[8];
		memset(ret, 0xab, sizeof(ret));
		api->godot_method_bind_ptrcall(bind(p_class, p_method), p_object, nullptr, ret);
		for (int i = 1; i < 8; i++) {
			EXPECT_EQ(ret[i], 0xab) << p_method << " wrote byte " << i;
		}
		return ret[0] != 0;
	}

	int64_t call_int64(const char *p_method, godot_object *p_file) {
		// The start value exposes a result written only in part: if the engine stored just the low
		// 32 bits of a length of 3, the caller would see 0x5555555500000003.
		int64_t ret = 0x5555555555555555;
		api->godot_method_bind_ptrcall(bind("_File", p_method), p_file, nullptr, &ret);
		return ret;
	}

	int64_t open(godot_object *p_file, const std::string &p_path, int64_t p_mode = 1) {
		godot_string path = api->godot_string_chars_to_utf8(p_path.c_str());
		// A ptrcall takes an array of pointers to the argument values, with an int passed as 64
		// bits. Both locals must stay alive until the call returns.
		const void *args[] = { &path, &p_mode };
		int64_t ret = 0x7777777700000000; // an Error is 32 bits: the high half must stay
		api->godot_method_bind_ptrcall(bind("_File", "open"), p_file, args, &ret);
		// The string still belongs to the caller after the call; without this it would remain in
		// live_strings().
		api->godot_string_destroy(&path);
		EXPECT_EQ(ret >> 32, 0x77777777);
		// Only the low half carries the Error. With a result of 0x7777777700000007 the check above
		// sees 0x77777777 and this returns 7.
		return int32_t(ret & 0xffffffff);
	}

	std::vector<uint8_t> get_buffer(godot_object *p_file, int64_t p_length) {
		godot_pool_byte_array array;
		// The array has to be constructed before the call because the engine assigns its result to
		// an existing value; GetBufferWantsAConstructedResult shows what happens otherwise.
		api->godot_pool_byte_array_new(&array);
		const void *args[] = { &p_length };
		api->godot_method_bind_ptrcall(bind("_File", "get_buffer"), p_file, args, &array);
		std::vector<uint8_t> bytes(size_t(api->godot_pool_byte_array_size(&array)));
		godot_pool_byte_array_read_access *read = api->godot_pool_byte_array_read(&array);
		// An empty vector may have a null data pointer, and memcpy must not be given one even for
		// zero bytes.
		if (!bytes.empty()) {
			memcpy(bytes.data(), api->godot_pool_byte_array_read_access_ptr(read), bytes.size());
		}
		// The read access is released before the array it reads from, and only after the bytes
		// have been copied out, since the pointer it gave is good only while it is held.
		api->godot_pool_byte_array_read_access_destroy(read);
		api->godot_pool_byte_array_destroy(&array);
		return bytes;
	}

	godot_object *new_file() {
		// Fetches the constructor and calls it at once, so the test must own and destroy the
		// object. It cannot be used while no_file_constructor is on, because the constructor
		// pointer is then null.
		return api->godot_get_class_constructor("_File")();
	}

	// The engine must be declared before api, whose initializer calls it; members are initialized
	// in declaration order. The table pointer belongs to the engine.
	fake::Engine engine;
	const godot_gdnative_core_api_struct *api = engine.init_options()->api_struct;
	std::string dir;
	std::vector<std::string> made;
};

// --- Memory ---

TEST_F(FakeEngineTest, AllocCountsAndFailureKnobs) {
	void *a = api->godot_alloc(16);
	// A request for zero bytes still gives a block of its own, which counts as live and has to be
	// freed like any other.
	void *b = api->godot_alloc(0);
	EXPECT_NE(a, nullptr);
	EXPECT_NE(b, nullptr);
	EXPECT_EQ(engine.live_allocs(), 2);
	api->godot_free(a);
	api->godot_free(b);
	api->godot_free(nullptr);
	EXPECT_EQ(engine.live_allocs(), 0);

	// One allocation succeeds and all later ones fail until another knob is set. The
	// fail_next_allocs(1) below replaces this limit, which is why the allocation after its single
	// failure succeeds again.
	engine.fail_alloc_after(1);
	void *first = api->godot_alloc(4);
	EXPECT_NE(first, nullptr);
	EXPECT_EQ(api->godot_alloc(4), nullptr);
	EXPECT_EQ(api->godot_alloc(4), nullptr);
	api->godot_free(first);

	engine.fail_next_allocs(1);
	EXPECT_EQ(api->godot_alloc(4), nullptr);
	void *later = api->godot_alloc(4);
	EXPECT_NE(later, nullptr);
	api->godot_free(later);
	// Failed allocations count as calls too: two at the start, three under the first knob and two
	// under the second make 7. godot_free does not count.
	EXPECT_EQ(engine.alloc_calls(), 7);
	EXPECT_EQ(engine.live_allocs(), 0);
}

TEST_F(FakeEngineTest, FreeOfForeignOrFreedBlockFailsTheTest) {
	int local = 0;
	// EXPECT_NONFATAL_FAILURE passes only if the statement causes exactly one non-fatal failure
	// whose message contains the given text. The fake's ADD_FAILURE is caught here and does not
	// fail this test.
	EXPECT_NONFATAL_FAILURE(api->godot_free(&local), "not a live block");
	void *block = api->godot_alloc(8);
	api->godot_free(block);
	EXPECT_NONFATAL_FAILURE(api->godot_free(block), "not a live block");
}

// --- Variants and strings ---

TEST_F(FakeEngineTest, VariantConversionsAsTheEngine) {
	struct Case {
		fake::Var value;
		bool as_bool;
		int64_t as_int;
		const char *as_string;
	};
	// Reals are cut toward zero, so -2.9 gives -2 and not -3. For strings the integer is built
	// from the digits: "a1b2" gives 12, and "-3.8" stops at the point and gives -3. A string's
	// truth does not depend on what it spells, so "false" is true as a bool and 0 as an integer.
	const Case cases[] = {
		{ fake::Var::nil(), false, 0, "Null" },
		{ fake::Var::boolean(true), true, 1, "True" },
		{ fake::Var::boolean(false), false, 0, "False" },
		{ fake::Var::integer(42), true, 42, "42" },
		{ fake::Var::integer(-7), true, -7, "-7" },
		{ fake::Var::real(2.9), true, 2, "2.9" },
		{ fake::Var::real(-2.9), true, -2, "-2.9" },
		{ fake::Var::string("17"), true, 17, "17" },
		{ fake::Var::string("-3.8"), true, -3, "-3.8" },
		{ fake::Var::string("a1b2"), true, 12, "a1b2" },
		{ fake::Var::string("false"), true, 0, "false" },
		{ fake::Var::string(""), false, 0, "" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(::testing::PrintToString(c.value));
		godot_variant v = engine.make_variant(c.value);
		EXPECT_EQ(api->godot_variant_get_type(&v), c.value.type);
		EXPECT_EQ(api->godot_variant_as_bool(&v), c.as_bool);
		EXPECT_EQ(api->godot_variant_as_int(&v), c.as_int);
		godot_string s = api->godot_variant_as_string(&v);
		EXPECT_EQ(engine.read_string(s), c.as_string);
		api->godot_string_destroy(&s);
		godot_variant copy;
		// The copy is a value of its own and needs its own destroy. The zero counts after the loop
		// would show a missed one, including a string still held inside a variant.
		api->godot_variant_new_copy(&copy, &v);
		EXPECT_EQ(engine.read_variant(copy), c.value);
		api->godot_variant_destroy(&copy);
		api->godot_variant_destroy(&v);
	}
	EXPECT_EQ(engine.live_variants(), 0);
	EXPECT_EQ(engine.live_strings(), 0);
}

TEST_F(FakeEngineTest, UseOfDestroyedOrUnconstructedValueFailsTheTest) {
	godot_variant v;
	api->godot_variant_new_bool(&v, true);
	api->godot_variant_destroy(&v);
	EXPECT_NONFATAL_FAILURE(api->godot_variant_as_bool(&v), "destroyed");

	godot_variant garbage;
	// Filling the storage gives it a fixed pattern, so the fake meets the same bytes on every run
	// and not whatever the stack held.
	memset(&garbage, 0x5a, sizeof(garbage));
	EXPECT_NONFATAL_FAILURE(api->godot_variant_as_int(&garbage), "not a constructed godot_variant");

	godot_string s = api->godot_string_chars_to_utf8("x");
	api->godot_string_destroy(&s);
	EXPECT_NONFATAL_FAILURE(api->godot_string_destroy(&s), "not a constructed godot_string");
	// The rejected uses must leave the counter alone: one construction and one destruction give 0,
	// and the garbage value was never counted.
	EXPECT_EQ(engine.live_variants(), 0);
}

TEST_F(FakeEngineTest, StringsKeepUtf8AndCountThemselves) {
	godot_string s = api->godot_string_chars_to_utf8("sav\xc3\xa9");
	EXPECT_EQ(api->godot_string_length(&s), 4) << "characters, not bytes";
	godot_char_string utf8 = api->godot_string_utf8(&s);
	// This length is in bytes: three for "sav" and two for the accented letter, against four
	// characters for the godot_string.
	EXPECT_EQ(api->godot_char_string_length(&utf8), 5);
	EXPECT_STREQ(api->godot_char_string_get_data(&utf8), "sav\xc3\xa9");
	EXPECT_EQ(engine.live_char_strings(), 1);
	api->godot_char_string_destroy(&utf8);

	godot_string cut = api->godot_string_chars_to_utf8_with_len("ab\0cd", 5);
	EXPECT_EQ(engine.read_string(cut), "ab") << "the engine stops at a NUL";
	godot_string copy;
	api->godot_string_new_copy(&copy, &s);
	// The three are s, cut and copy. Char strings and string names have counters of their own and
	// do not add to this one.
	EXPECT_EQ(engine.live_strings(), 3);
	api->godot_string_destroy(&copy);
	api->godot_string_destroy(&cut);
	api->godot_string_destroy(&s);

	godot_string_name name;
	api->godot_string_name_new_data(&name, "Reference");
	EXPECT_EQ(engine.live_string_names(), 1);
	api->godot_string_name_destroy(&name);
	EXPECT_EQ(engine.live_strings(), 0);
	EXPECT_EQ(engine.live_char_strings(), 0);
	EXPECT_EQ(engine.live_string_names(), 0);
}

TEST_F(FakeEngineTest, PoolArraysCountCopiesReadsAndElementGets) {
	godot_pool_byte_array a;
	api->godot_pool_byte_array_new(&a);
	EXPECT_EQ(api->godot_pool_byte_array_size(&a), 0);
	godot_pool_byte_array b;
	api->godot_pool_byte_array_new_copy(&b, &a);
	EXPECT_EQ(engine.live_pool_arrays(), 2);
	godot_pool_byte_array_read_access *read = api->godot_pool_byte_array_read(&b);
	EXPECT_EQ(engine.live_read_accesses(), 1);
	api->godot_pool_byte_array_read_access_destroy(read);
	EXPECT_NONFATAL_FAILURE(api->godot_pool_byte_array_get(&b, 0), "on an array of 0");
	// The rejected read still counts as a call. Neither asking for the size nor opening a read
	// access does.
	EXPECT_EQ(engine.pool_get_calls(), 1);
	api->godot_pool_byte_array_destroy(&a);
	api->godot_pool_byte_array_destroy(&b);
	EXPECT_EQ(engine.live_pool_arrays(), 0);
	EXPECT_EQ(engine.live_read_accesses(), 0);
}

// --- Classes, binds and Reference ---

TEST_F(FakeEngineTest, MethodLookupsAsThe32Engine) {
	struct Case {
		const char *class_name;
		const char *method;
		bool found;
	};
	const Case cases[] = {
		{ "Reference", "init_ref", true },
		{ "Reference", "reference", true },
		{ "Reference", "unreference", true },
		{ "Reference", "get_reference_count", false },
		{ "Object", "free", false },
		{ "_File", "open", true },
		{ "_File", "get_buffer", true },
		{ "_File", "unreference", true },
		{ "File", "open", false },
		{ "_File", "nope", false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.class_name) + "." + c.method);
		// Lookups go by the engine's registered class name, so "_File" has open while "File" has
		// nothing.
		EXPECT_EQ(bind(c.class_name, c.method) != nullptr, c.found);
	}
	EXPECT_EQ(bind("_File", "unreference"), bind("Reference", "unreference")) << "inherited, as in ClassDB";
	// There is one lookup for each of the ten cases, found or not, and two from the comparison
	// just above, so 12.
	EXPECT_EQ(engine.method_lookups().size(), std::size(cases) + 2);

	godot_string_name name;
	api->godot_string_name_new_data(&name, "_File");
	// The first next leads to core 1.1 and the second to core 1.2, where godot_get_class_tag
	// lives. This relies on the fixture's default shape; without core 1.2 the cast pointer would
	// be null.
	const godot_gdnative_core_1_2_api_struct *core_1_2 = reinterpret_cast<const godot_gdnative_core_1_2_api_struct *>(api->next->next);
	void *tag = core_1_2->godot_get_class_tag(&name);
	api->godot_string_name_destroy(&name);
	EXPECT_NE(tag, nullptr);
	EXPECT_EQ(tag, engine.class_tag("_File"));
	EXPECT_NE(engine.class_tag("Reference"), engine.class_tag("_File"));
	EXPECT_EQ(api->godot_get_class_constructor("Node"), nullptr);
}

TEST_F(FakeEngineTest, ReferenceCountsAsTheEngine) {
	godot_object *file = new_file();
	EXPECT_EQ(engine.reference_count(file), 1);
	EXPECT_TRUE(call_bool("Reference", "init_ref", file));
	EXPECT_EQ(engine.reference_count(file), 1) << "the first holder takes over the initial count";
	EXPECT_TRUE(call_bool("Reference", "reference", file));
	EXPECT_EQ(engine.reference_count(file), 2);
	EXPECT_TRUE(call_bool("Reference", "init_ref", file));
	EXPECT_EQ(engine.reference_count(file), 3) << "a later init_ref is a plain reference";
	// The count stands at 3, so the calls bring it to 2, 1 and 0. Only the one that reaches 0
	// answers true, which tells the caller to destroy the object.
	EXPECT_FALSE(call_bool("Reference", "unreference", file));
	EXPECT_FALSE(call_bool("Reference", "unreference", file));
	EXPECT_TRUE(call_bool("Reference", "unreference", file));
	EXPECT_EQ(engine.live_objects(), 1) << "unreference only reports; the caller frees";
	api->godot_object_destroy(file);
	EXPECT_EQ(engine.live_objects(), 0);
	EXPECT_EQ(engine.live_files(), 0);
	// The pointer is stale from here on and serves only to show that the fake recognises a
	// destroyed object and reports it.
	EXPECT_NONFATAL_FAILURE(call_bool("Reference", "reference", file), "destroyed");
	EXPECT_NONFATAL_FAILURE(api->godot_object_destroy(file), "destroyed");
}

TEST_F(FakeEngineTest, FileConstructorKnobs) {
	// Two different failures are covered: first the constructor exists but returns null, then the
	// constructor itself is missing. The second has to be asked for directly, because new_file
	// would call through the null pointer.
	engine.file_constructor_yields_null(true);
	EXPECT_EQ(new_file(), nullptr);
	engine.no_file_constructor(true);
	EXPECT_EQ(api->godot_get_class_constructor("_File"), nullptr);
	EXPECT_EQ(engine.live_objects(), 0);
}

// --- _File ---

TEST_F(FakeEngineTest, FileReadsARealFileAsTheEngine) {
	const std::string path = make_file("three", "abc");
	godot_object *file = new_file();
	EXPECT_EQ(open(file, path), GODOT_OK);
	EXPECT_TRUE(call_bool("_File", "is_open", file));
	EXPECT_EQ(call_int64("get_len", file), 3);
	EXPECT_EQ(get_buffer(file, 2), (std::vector<uint8_t>{ 'a', 'b' }));
	EXPECT_EQ(call_int64("get_position", file), 2);
	// Past the end: full length, the unread part filled, the position moved by what was read.
	EXPECT_EQ(get_buffer(file, 4), (std::vector<uint8_t>{ 'c', fake::UNREAD_BYTE, fake::UNREAD_BYTE, fake::UNREAD_BYTE }));
	EXPECT_EQ(call_int64("get_position", file), 3);
	// A request for zero bytes at the end of the file is valid: it gives an empty array and, as
	// the next check shows, no error.
	EXPECT_TRUE(get_buffer(file, 0).empty());
	EXPECT_TRUE(engine.errors().empty());

	// The length argument is an int: only its low 32 bits count.
	int64_t seek_to = 0;
	const void *args[] = { &seek_to };
	api->godot_method_bind_ptrcall(bind("_File", "seek"), file, args, nullptr);
	EXPECT_EQ(get_buffer(file, (int64_t(1) << 32) + 1), (std::vector<uint8_t>{ 'a' }));
	EXPECT_EQ(engine.file(file)->get_buffer_args.back(), (int64_t(1) << 32) + 1);

	EXPECT_TRUE(get_buffer(file, -1).empty());
	ASSERT_EQ(engine.errors().size(), 1u);
	EXPECT_EQ(engine.errors()[0].description, "Length of buffer cannot be smaller than 0.");
	// INT32_MAX is far above fake::MAX_BUFFER (64 << 20, or 67108864), so the fake refuses it as a
	// failed resize without trying to allocate.
	EXPECT_TRUE(get_buffer(file, INT32_MAX).empty());
	ASSERT_EQ(engine.errors().size(), 2u);
	EXPECT_EQ(engine.errors()[1].description, "Can't resize data to 2147483647 elements.");

	api->godot_method_bind_ptrcall(bind("_File", "close"), file, nullptr, nullptr);
	EXPECT_FALSE(call_bool("_File", "is_open", file));
	EXPECT_EQ(call_int64("get_len", file), 0);
	EXPECT_EQ(call_int64("get_position", file), 0);
	EXPECT_TRUE(get_buffer(file, 1).empty());
	// The two length errors above are joined by one each from get_len, get_position and get_buffer
	// on the closed file, which makes five. is_open reports the state without an error, so the
	// loop below starts at index 2.
	EXPECT_EQ(engine.errors().size(), 5u);
	for (size_t i = 2; i < engine.errors().size(); i++) {
		EXPECT_EQ(engine.errors()[i].description, "File must be opened before use.");
	}
	api->godot_object_destroy(file);
	EXPECT_EQ(engine.live_pool_arrays(), 0);
}

TEST_F(FakeEngineTest, FileOpenFailuresAndPaths) {
	make_file("there", "x");
	struct Case {
		std::string path;
		int64_t error;
	};
	engine.set_res_root(dir);
	const Case cases[] = {
		{ dir + "/missing", GODOT_ERR_FILE_NOT_FOUND },
		{ dir, GODOT_ERR_FILE_CANT_OPEN },
		{ dir + "/there", GODOT_OK },
		{ "res://there", GODOT_OK },
		{ "res://missing", GODOT_ERR_FILE_NOT_FOUND },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path);
		godot_object *file = new_file();
		EXPECT_EQ(open(file, c.path), c.error);
		EXPECT_EQ(engine.file(file)->open_path, c.path);
		EXPECT_EQ(engine.file(file)->open_mode, 1);
		api->godot_object_destroy(file);
	}
	godot_object *file = new_file();
	// The macro accepts exactly one failure, so the check of the result's high half inside open()
	// must still pass here.
	EXPECT_NONFATAL_FAILURE(open(file, dir + "/there", 2), "reading only");
	api->godot_object_destroy(file);
}

TEST_F(FakeEngineTest, FileKnobsChangeWhatTheEngineReports) {
	const std::string path = make_file("ten", "0123456789");
	godot_object *file = new_file();
	ASSERT_EQ(open(file, path), GODOT_OK);
	// This is the fake's own record of the file, so a change made through the pointer takes effect
	// at the next engine call.
	fake::FileState *state = engine.file(file);
	ASSERT_NE(state, nullptr);

	state->delivery = fake::Delivery::at_most(3);
	// Five bytes are asked for and three delivered: the array still has five elements, and the
	// position moves by three only.
	EXPECT_EQ(get_buffer(file, 5), (std::vector<uint8_t>{ '0', '1', '2', fake::UNREAD_BYTE, fake::UNREAD_BYTE }));
	EXPECT_EQ(call_int64("get_position", file), 3);
	state->delivery = fake::Delivery::none();
	EXPECT_EQ(get_buffer(file, 2).size(), 2u);
	EXPECT_EQ(call_int64("get_position", file), 3);
	state->delivery = fake::Delivery::all();

	// 5 << 30 is 5368709120, which does not fit in 32 bits, so a length cut on its way through
	// get_len would show.
	state->length_override = int64_t(5) << 30;
	EXPECT_EQ(call_int64("get_len", file), int64_t(5) << 30);
	state->position = (int64_t(1) << 32) + 7;
	EXPECT_EQ(call_int64("get_position", file), (int64_t(1) << 32) + 7);
	// The low 32 bits of the position are 7, and the file has a '7' there. Getting the filler byte
	// instead proves the position was used in full.
	EXPECT_EQ(get_buffer(file, 1), (std::vector<uint8_t>{ fake::UNREAD_BYTE })) << "nothing to read out there";
	EXPECT_EQ(call_int64("get_position", file), (int64_t(1) << 32) + 7);
	api->godot_object_destroy(file);

	// The knobs are copied when a _File is made, so they must be set before new_file; the length
	// of 99 then replaces the real 10.
	engine.file_knobs().length_override = 99;
	godot_object *next = new_file();
	EXPECT_EQ(engine.last_file(), next);
	ASSERT_EQ(open(next, path), GODOT_OK);
	EXPECT_EQ(call_int64("get_len", next), 99);
	api->godot_object_destroy(next);
}

TEST_F(FakeEngineTest, FileReportsTheLengthOfAHugeSparseFile) {
	const std::string path = make_file("huge", "");
	// truncate can also lengthen a file. The added part is a hole, so on a file system with sparse
	// files the 5 GiB take almost no space. Unlike length_override, this tests the size read from
	// the real file.
	ASSERT_EQ(truncate(path.c_str(), int64_t(5) << 30), 0);
	godot_object *file = new_file();
	ASSERT_EQ(open(file, path), GODOT_OK);
	EXPECT_EQ(call_int64("get_len", file), 5368709120);
	api->godot_object_destroy(file);
}

TEST_F(FakeEngineTest, GetBufferWantsAConstructedResult) {
	const std::string path = make_file("one", "z");
	godot_object *file = new_file();
	ASSERT_EQ(open(file, path), GODOT_OK);
	godot_pool_byte_array garbage;
	memset(&garbage, 0x5a, sizeof(garbage));
	int64_t length = 1;
	const void *args[] = { &length };
	// The file is open and the length valid, so the unconstructed return buffer is the only thing
	// left to complain about.
	EXPECT_NONFATAL_FAILURE(api->godot_method_bind_ptrcall(bind("_File", "get_buffer"), file, args, &garbage), "no constructed PoolByteArray");
	// A _File method is called on a Reference here. args holds a length and not a path and mode,
	// so the class check has to come before the arguments are read.
	EXPECT_NONFATAL_FAILURE(api->godot_method_bind_ptrcall(bind("_File", "open"), api->godot_get_class_constructor("Reference")(), args, nullptr), "class Reference");
	api->godot_object_destroy(file);
}

TEST_F(FakeEngineTest, CallLogKeepsTheOrder) {
	const std::string path = make_file("log", "q");
	godot_object *file = new_file();
	call_bool("Reference", "init_ref", file);
	open(file, path);
	call_int64("get_len", file);
	api->godot_method_bind_ptrcall(bind("_File", "close"), file, nullptr, nullptr);
	call_bool("Reference", "unreference", file);
	api->godot_object_destroy(file);
	// Creation is logged under the class name "_File", but the methods appear as "File.".
	const std::vector<std::string> expected = { "new _File", "Reference.init_ref", "File.open", "File.get_len", "File.close", "Reference.unreference", "object_destroy" };
	EXPECT_EQ(engine.call_names(file), expected);
	// With a single object, the whole log and the log filtered by object agree. The filter also
	// works after the destroy, since it only compares pointers.
	EXPECT_EQ(engine.call_names(), expected);
}

// --- NativeScript ---

// A minimal plug-in: one class with one method that answers its argument count and echoes
// its last argument as a string.
const godot_gdnative_ext_nativescript_api_struct *probe_ns = nullptr;
const godot_gdnative_ext_nativescript_1_1_api_struct *probe_ns_1_1 = nullptr;
// The callbacks below are plain C functions that cannot reach the fixture, so the tables they need
// are globals. FakeEngineNativeScriptTest::SetUp points them at the current test's engine.
const godot_gdnative_core_api_struct *probe_api = nullptr;
void *probe_stale_handle = nullptr;
int probe_destroyed = 0;
// Only the address serves as the type tag; the value is never read.
int probe_tag;

struct Probe {
	godot_object *owner;
};

// The returned Probe becomes the instance's user data and stays allocated until probe_destroy
// deletes it.
void *probe_create(godot_object *p_owner, void *) {
	return new Probe{ p_owner };
}

void probe_destroy(godot_object *, void *, void *p_data) {
	delete static_cast<Probe *>(p_data);
	probe_destroyed++;
}

godot_variant probe_echo(godot_object *, void *, void *, int p_count, godot_variant **p_args) {
	godot_variant result;
	// Without arguments there is no last one, and the index p_count - 1 would fall before the
	// array, so the answer is nil.
	if (p_count == 0) {
		probe_api->godot_variant_new_nil(&result);
		return result;
	}
	godot_string last = probe_api->godot_variant_as_string(p_args[p_count - 1]);
	// The variant gets its own hold on the text, so the temporary string must be destroyed before
	// returning or it would stay in live_strings().
	probe_api->godot_variant_new_string(&result, &last);
	probe_api->godot_string_destroy(&last);
	return result;
}

void probe_nativescript_init(void *p_handle) {
	probe_stale_handle = p_handle;
	// The class comes first, because registering a method for a class the engine does not know is
	// an error and the method would have no owner.
	probe_ns->godot_nativescript_register_class(p_handle, "Probe", "Reference", { &probe_create, nullptr, nullptr }, { &probe_destroy, nullptr, nullptr });
	probe_ns_1_1->godot_nativescript_set_type_tag(p_handle, "Probe", &probe_tag);
	godot_method_attributes attributes = { GODOT_METHOD_RPC_MODE_DISABLED };
	// The eight bytes stand for a binding layer's method record; probe_echo ignores their content.
	// Passing godot_free as free_func leaves the release to the engine, which does it in
	// unload_classes.
	godot_instance_method method = { &probe_echo, probe_api->godot_alloc(8), probe_api->godot_free };
	probe_ns->godot_nativescript_register_method(p_handle, "Probe", "echo", attributes, method);
}

class FakeEngineNativeScriptTest : public FakeEngineTest {
protected:
	void SetUp() override {
		FakeEngineTest::SetUp();
		probe_api = api;
		probe_ns = reinterpret_cast<const godot_gdnative_ext_nativescript_api_struct *>(find_extension(api, GDNATIVE_EXT_NATIVESCRIPT));
		// The 1.1 functions sit in the table linked behind 1.0, so this needs a shape that offers
		// NativeScript 1.1.
		probe_ns_1_1 = reinterpret_cast<const godot_gdnative_ext_nativescript_1_1_api_struct *>(probe_ns->next);
		probe_destroyed = 0;
	}
};

TEST_F(FakeEngineNativeScriptTest, RegistrationInstancesAndCalls) {
	void *handle = engine.nativescript_init(&probe_nativescript_init);
	EXPECT_EQ(engine.current_handle(), nullptr);
	ASSERT_EQ(engine.registered_classes().size(), 1u);
	const fake::ClassRegistration &c = engine.registered_classes()[0];
	EXPECT_EQ(c.handle, handle);
	EXPECT_TRUE(c.handle_valid);
	EXPECT_EQ(c.name, "Probe");
	EXPECT_EQ(c.base, "Reference");
	EXPECT_FALSE(c.tool);
	ASSERT_EQ(engine.registered_methods().size(), 1u);
	EXPECT_EQ(engine.registered_methods()[0].name, "echo");
	EXPECT_EQ(engine.registered_methods()[0].attributes.rpc_type, GODOT_METHOD_RPC_MODE_DISABLED);
	ASSERT_EQ(engine.type_tags().size(), 1u);
	EXPECT_EQ(engine.type_tags()[0].tag, &probe_tag);
	EXPECT_TRUE(engine.errors().empty());
	EXPECT_EQ(engine.live_allocs(), 1) << "the method record";

	fake::Instance probe = engine.instance("Probe");
	ASSERT_NE(probe.user_data, nullptr);
	EXPECT_EQ(static_cast<Probe *>(probe.user_data)->owner, probe.owner);
	EXPECT_EQ(probe_ns->godot_nativescript_get_userdata(probe.owner), probe.user_data);
	EXPECT_EQ(probe_ns_1_1->godot_nativescript_get_type_tag(probe.owner), &probe_tag);

	const fake::CallResult echoed = engine.call("Probe", "echo", probe.user_data, { fake::Var::integer(3), fake::Var::boolean(true) });
	EXPECT_EQ(echoed.result, fake::Var::string("True"));
	// The wrapper receives pointers to the argument variants and could change them; echo must
	// leave both as they were.
	EXPECT_EQ(echoed.args_after, (std::vector<fake::Var>{ fake::Var::integer(3), fake::Var::boolean(true) }));
	EXPECT_EQ(engine.call("Probe", "echo", probe.user_data, {}).result, fake::Var::nil());

	engine.destroy(probe);
	EXPECT_EQ(probe_destroyed, 1);
	EXPECT_EQ(engine.live_objects(), 0);
	EXPECT_EQ(engine.live_variants(), 0);
	EXPECT_EQ(engine.live_strings(), 0);

	engine.unload_classes();
	EXPECT_EQ(engine.live_allocs(), 0) << "the engine frees the method record with its free_func";
	// None of the counters can be negative, so a sum of 0 proves that each is 0.
	EXPECT_EQ(engine.property_registrations() + engine.signal_registrations() + engine.argument_info_calls() + engine.documentation_calls() + engine.tool_class_registrations(), 0);
}

TEST_F(FakeEngineNativeScriptTest, HandleIsValidOnlyDuringInit) {
	void *first = engine.nativescript_init(&probe_nativescript_init);
	// The late call fails the test but is still recorded, with handle_valid false, as the last
	// class in the list.
	EXPECT_NONFATAL_FAILURE(probe_ns->godot_nativescript_register_class(first, "Late", "Reference", { &probe_create, nullptr, nullptr }, { &probe_destroy, nullptr, nullptr }), "has returned");
	int other;
	// A pointer that was never a handle gets a different message from one that has expired. Both
	// count as stale handle calls, hence the 2 below.
	EXPECT_NONFATAL_FAILURE(probe_ns_1_1->godot_nativescript_set_type_tag(&other, "Probe", &probe_tag), "not a NativeScript handle");
	EXPECT_EQ(engine.stale_handle_calls(), 2);
	EXPECT_FALSE(engine.registered_classes().back().handle_valid);

	void *second = engine.nativescript_init(&probe_nativescript_init);
	// Each init hands out a new handle, so a plug-in that kept the first one would be caught. The
	// records add up over both runs, giving two methods.
	EXPECT_NE(second, first);
	EXPECT_EQ(engine.registered_methods().size(), 2u);
	EXPECT_EQ(engine.registered_methods()[1].handle, second);
}

TEST_F(FakeEngineNativeScriptTest, RegistrationForUnknownClassIsAnEngineError) {
	struct Local {
		static void init(void *p_handle) {
			godot_instance_method method = { &probe_echo, nullptr, nullptr };
			probe_ns->godot_nativescript_register_method(p_handle, "Nobody", "echo", { GODOT_METHOD_RPC_MODE_DISABLED }, method);
		}
	};
	engine.nativescript_init(&Local::init);
	// The real engine prints this and carries on, so the fake records an error message and does
	// not fail the test.
	ASSERT_EQ(engine.errors().size(), 1u);
	EXPECT_EQ(engine.errors()[0].description, "Attempted to register method on non-existent class.");
}

// Instance binding data, as a binding layer registers it.
int bindings_freed = 0;
int refcount_increments = 0;

// p_data is the data pointer given at registration; checking it proves that it is passed through
// unchanged. The pair lets the test see the tag and object received, and binding_free deletes it.
void *binding_alloc(void *p_data, const void *p_tag, godot_object *p_object) {
	EXPECT_EQ(p_data, &bindings_freed);
	return new std::pair<const void *, godot_object *>(p_tag, p_object);
}

void binding_free(void *, void *p_binding) {
	delete static_cast<std::pair<const void *, godot_object *> *>(p_binding);
	bindings_freed++;
}

void binding_incremented(void *, godot_object *) {
	refcount_increments++;
}

TEST_F(FakeEngineNativeScriptTest, InstanceBindingDataAsNativeScript) {
	// The counters are globals and outlive a test, so they are reset here.
	bindings_freed = 0;
	refcount_increments = 0;
	godot_instance_binding_functions functions = {};
	functions.alloc_instance_binding_data = &binding_alloc;
	functions.free_instance_binding_data = &binding_free;
	functions.refcount_incremented_instance_binding = &binding_incremented;
	functions.data = &bindings_freed;
	const int index = probe_ns_1_1->godot_nativescript_register_instance_binding_data_functions(functions);
	EXPECT_EQ(index, 0);
	// Every registration gets the next index, even with the same functions.
	EXPECT_EQ(probe_ns_1_1->godot_nativescript_register_instance_binding_data_functions(functions), 1);
	int file_tag;
	// The tag has to be set before the first request for binding data, because it is handed to
	// binding_alloc at that moment.
	probe_ns_1_1->godot_nativescript_set_global_type_tag(index, "_File", &file_tag);
	EXPECT_EQ(probe_ns_1_1->godot_nativescript_get_global_type_tag(index, "_File"), &file_tag);

	godot_object *file = new_file();
	auto *binding = static_cast<std::pair<const void *, godot_object *> *>(probe_ns_1_1->godot_nativescript_get_instance_binding_data(index, file));
	ASSERT_NE(binding, nullptr);
	EXPECT_EQ(binding->first, &file_tag) << "the global type tag of the object's class";
	EXPECT_EQ(binding->second, file);
	EXPECT_EQ(probe_ns_1_1->godot_nativescript_get_instance_binding_data(index, file), binding) << "made once, then kept";
	EXPECT_EQ(engine.binding_data(file, index), binding);

	call_bool("Reference", "init_ref", file);
	// The callback runs even though the first init_ref leaves the reported count at 1.
	EXPECT_EQ(refcount_increments, 1);

	api->godot_object_destroy(file);
	// Two sets of functions are registered, but data was requested for index 0 only, so there is
	// one binding to free.
	EXPECT_EQ(bindings_freed, 1);
	// Index 7 was never registered: the answer is null, and the engine records one error.
	EXPECT_EQ(probe_ns_1_1->godot_nativescript_get_instance_binding_data(7, new_file()), nullptr);
	EXPECT_EQ(engine.errors().size(), 1u);
}

} // namespace
