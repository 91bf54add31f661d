// Loading and class registration: what the plug-in registers with the engine, in which
// order and under which handle, what it declines to register on an engine without the
// tables it needs, and what creating and destroying an object asks of the engine.
#include "Laurelkeep.h"
#include "LoadedPlugin.h"
#include "plugin_tests_support.h"

#include <gmock/gmock.h>

#include <TagDB.hpp>
#include <cstddef>
#include <functional>
#include <set>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <typeinfo>

using laurelkeep_double::Function;
using ::testing::HasSubstr;

// An instance is the engine object it is bound to, its type tag and game_id: no vtable,
// no field of Object or Reference, and nothing to construct or destroy beyond the memory.
static_assert(sizeof(godot::_Wrapped) == 16, "_Wrapped is _owner and _type_tag");
// offsetof is guaranteed to work only on standard-layout types, so the offset check on the next
// line relies on this one holding.
static_assert(std::is_standard_layout_v<godot::_Wrapped>);
static_assert(offsetof(godot::_Wrapped, _owner) == 0 && offsetof(godot::_Wrapped, _type_tag) == 8);
static_assert(sizeof(godot::Object) == sizeof(godot::_Wrapped) && sizeof(godot::Reference) == sizeof(godot::_Wrapped));
// The 16 bytes of _Wrapped plus game_id rounded up to the 8-byte alignment make 24. A further
// field in the class, or a vtable pointer, would push the size past that and stop the build here.
static_assert(sizeof(GDLaurelkeep) == 24, "_owner, _type_tag, game_id, padded to 8");
static_assert(std::is_base_of_v<godot::Reference, GDLaurelkeep>);
static_assert(!std::is_polymorphic_v<GDLaurelkeep> && !std::is_polymorphic_v<godot::Reference>);
// Trivial construction also rules out a default initialiser on game_id, so the -1 that later tests
// read from a fresh object has to be written by the create function.
static_assert(std::is_trivially_default_constructible_v<GDLaurelkeep>);
static_assert(std::is_trivially_destructible_v<GDLaurelkeep>);
static_assert(GDLaurelkeep::___CLASS_IS_SCRIPT == 1);

namespace {

// In registration order, which the tests rely on: they compare the engine's records with this list
// position by position and use an index into it to choose which allocation fails.
const std::vector<std::string> METHODS = { "start", "getTrophy", "getTrophyStat", "setGameFromFile", "setTrophy", "setTrophyStat" };

// hash_code may differ from one run of the program to the next, so the tag is computed here at run
// time and compared within the same process, never against a stored number.
size_t class_type_tag() {
	return typeid(GDLaurelkeep).hash_code();
}

// The fake engine keeps classes, type tags and methods in separate records; these copies
// of its tables pass every registration on unchanged and log all three kinds in one
// sequence, so that their relative order shows. One exists at a time.
class OrderedRegistrations {
public:
	// An entry is added before the call is forwarded, so this shows what the plug-in asked for,
	// whatever the engine then makes of it.
	std::vector<std::string> log; // "class GDLaurelkeep", "tag GDLaurelkeep", "method start", ...
	// Runs after each method registration has reached the engine, with the count so far.
	std::function<void(int)> after_method;

	// Copies the engine's options and core table by value, then redirects the copies. The member
	// initialiser for core reads options.api_struct while it still points at the engine's own
	// table, so options must stay declared before core. The engine must outlive this object,
	// because the forwarding functions keep calling through its tables.
	explicit OrderedRegistrations(fake::Engine &p_engine) :
		options(*p_engine.init_options()), core(*options.api_struct) {
		// The replacement functions are plain C function pointers with no argument for user data,
		// so this static pointer is how they find the log and the engine's tables.
		current = this;
		for (unsigned int i = 0; i < core.num_extensions; i++) {
			const godot_gdnative_api_struct *extension = core.extensions[i];
			if (extension->type == GDNATIVE_EXT_NATIVESCRIPT) {
				engine_ns = reinterpret_cast<const godot_gdnative_ext_nativescript_api_struct *>(extension);
				// Both NativeScript tables are copied just below, so the engine has to offer the
				// 1.1 table behind the first one. The tests using this class build the engine with
				// its default shape, which does.
				engine_ns_1_1 = reinterpret_cast<const godot_gdnative_ext_nativescript_1_1_api_struct *>(engine_ns->next);
				ns = *engine_ns;
				ns_1_1 = *engine_ns_1_1;
				// Without this link the copied first table would still lead to the engine's own
				// 1.1 table, and the type tag would be set without appearing in the log.
				ns.next = reinterpret_cast<const godot_gdnative_api_struct *>(&ns_1_1);
				ns.godot_nativescript_register_class = &register_class;
				ns.godot_nativescript_register_method = &register_method;
				ns_1_1.godot_nativescript_set_type_tag = &set_type_tag;
				extension = reinterpret_cast<const godot_gdnative_api_struct *>(&ns);
			}
			// Extensions of other types are passed on as they are, and the replaced one keeps its
			// position, so the count copied into core still fits the new list.
			extensions.push_back(extension);
		}
		// Taken after the loop, since push_back may move the vector's storage while it grows and
		// leave an earlier pointer dangling.
		core.extensions = extensions.data();
		options.api_struct = &core;
	}
	~OrderedRegistrations() { current = nullptr; }
	// A copy would hold pointers into the original: options.api_struct, core.extensions and
	// ns.next all refer to members of this object, and current names one instance.
	OrderedRegistrations(const OrderedRegistrations &) = delete;
	OrderedRegistrations &operator=(const OrderedRegistrations &) = delete;

	godot_gdnative_init_options *init_options() { return &options; }

private:
	static inline OrderedRegistrations *current = nullptr;

	godot_gdnative_init_options options;
	godot_gdnative_core_api_struct core;
	std::vector<const godot_gdnative_api_struct *> extensions;
	// The engine's unmodified tables, kept for forwarding. Calling through ns or ns_1_1 instead
	// would send the replaced functions back into themselves without end.
	const godot_gdnative_ext_nativescript_api_struct *engine_ns = nullptr;
	const godot_gdnative_ext_nativescript_1_1_api_struct *engine_ns_1_1 = nullptr;
	godot_gdnative_ext_nativescript_api_struct ns;
	godot_gdnative_ext_nativescript_1_1_api_struct ns_1_1;
	int methods = 0;

	static void register_class(void *p_handle, const char *p_name, const char *p_base, godot_instance_create_func p_create, godot_instance_destroy_func p_destroy) {
		current->log.push_back(std::string("class ") + p_name);
		current->engine_ns->godot_nativescript_register_class(p_handle, p_name, p_base, p_create, p_destroy);
	}
	static void set_type_tag(void *p_handle, const char *p_class, const void *p_tag) {
		current->log.push_back(std::string("tag ") + p_class);
		current->engine_ns_1_1->godot_nativescript_set_type_tag(p_handle, p_class, p_tag);
	}
	static void register_method(void *p_handle, const char *p_class, const char *p_name, godot_method_attributes p_attributes, godot_instance_method p_method) {
		current->log.push_back(std::string("method ") + p_name);
		current->engine_ns->godot_nativescript_register_method(p_handle, p_class, p_name, p_attributes, p_method);
		// Counted before the hook runs, so the hook sees 1 after the first method. Whatever it
		// arms, such as a failing allocation, therefore affects the next method and not the one
		// just registered.
		current->methods++;
		if (current->after_method) {
			current->after_method(current->methods);
		}
	}
};

// Fixture for tests that start from a loaded plug-in: their bodies find one class, one type tag
// and six methods already recorded. Tests that need other tables, another engine shape or a
// failing allocation during the load use plain TEST and build their own fake::Engine.
class Registration : public LoadedPlugin {
protected:
	// The one library call a getTrophy makes, to see the object's game id.
	int64_t game_id_of(const fake::Instance &p_instance) {
		// A baseline instead of an absolute count lets the helper run several times in one test,
		// and after other library calls.
		const int before = laurelkeep_double::count(Function::GET_TROPHY);
		call(p_instance, "getTrophy", { fake::Var::string("t") });
		EXPECT_EQ(laurelkeep_double::count(Function::GET_TROPHY), before + 1);
		const laurelkeep_double::Call *c = laurelkeep_double::last(Function::GET_TROPHY);
		// INT64_MIN stands for "no call seen", so a failed lookup cannot pass for the -1 of an
		// object without a game or for an id a test has set.
		return c && !c->values.empty() ? c->values[0] : INT64_MIN;
	}
};

// The class's create and destroy entries carry neither data nor a free function, unlike the
// methods, whose records are allocated and handed over with godot_free.
TEST_F(Registration, ClassIsRegisteredOnceUnderTheHandleWithUnallocatedRecords) {
	ASSERT_EQ(engine.registered_classes().size(), 1u);
	const fake::ClassRegistration &c = engine.registered_classes()[0];
	EXPECT_TRUE(c.handle_valid);
	EXPECT_FALSE(c.tool);
	EXPECT_EQ(c.name, "GDLaurelkeep");
	EXPECT_EQ(c.base, "Reference");
	EXPECT_NE(c.create.create_func, nullptr);
	EXPECT_EQ(c.create.method_data, nullptr);
	EXPECT_EQ(c.create.free_func, nullptr);
	EXPECT_NE(c.destroy.destroy_func, nullptr);
	EXPECT_EQ(c.destroy.method_data, nullptr);
	EXPECT_EQ(c.destroy.free_func, nullptr);
	EXPECT_EQ(engine.tool_class_registrations(), 0);
	EXPECT_EQ(engine.stale_handle_calls(), 0);
	// The engine would complain of a tag or method for a class it does not know yet.
	EXPECT_TRUE(engine.errors().empty());
}

// Follows one value through the places that must agree: the tag given to the engine, the key in
// _TagDB and the _type_tag field of the objects. A difference between them would make type checks
// on the same object disagree.
TEST_F(Registration, TypeTagIsOneValueForEngineTagDbAndEveryObject) {
	ASSERT_EQ(engine.type_tags().size(), 1u);
	const fake::TypeTagRegistration &t = engine.type_tags()[0];
	EXPECT_TRUE(t.handle_valid);
	EXPECT_EQ(t.handle, engine.registered_classes()[0].handle);
	EXPECT_EQ(t.class_name, "GDLaurelkeep");
	const size_t tag = reinterpret_cast<size_t>(t.tag);
	EXPECT_EQ(tag, class_type_tag());

	// The parent is the engine's own tag of Reference, not a type-identity hash.
	ASSERT_NE(engine.class_tag("Reference"), nullptr);
	EXPECT_EQ(godot::_TagDB::parent_of(tag), reinterpret_cast<size_t>(engine.class_tag("Reference")));

	// Two objects, so that a tag written to the first one alone would be noticed.
	for (int i = 0; i < 2; i++) {
		const fake::Instance object = make();
		ASSERT_NE(object.user_data, nullptr);
		EXPECT_EQ(static_cast<GDLaurelkeep *>(object.user_data)->_type_tag, tag);
	}
}

TEST_F(Registration, SixMethodsInOrderEachWithItsOwnRecordAndWrapper) {
	const std::vector<fake::MethodRegistration> &methods = engine.registered_methods();
	std::vector<std::string> names;
	// Sets drop duplicates, so a size of six below proves that no two methods share a record or a
	// wrapper.
	std::set<const void *> records;
	std::set<const void *> wrappers;
	for (const fake::MethodRegistration &m : methods) {
		SCOPED_TRACE(m.name);
		names.push_back(m.name);
		EXPECT_TRUE(m.handle_valid);
		EXPECT_EQ(m.handle, engine.registered_classes()[0].handle);
		EXPECT_EQ(m.class_name, "GDLaurelkeep");
		EXPECT_EQ(m.attributes.rpc_type, GODOT_METHOD_RPC_MODE_DISABLED);
		EXPECT_NE(m.method.method, nullptr);
		EXPECT_TRUE(engine.is_live_alloc(m.method.method_data)) << "the record comes from godot_alloc";
		// Memory from godot_alloc has to go back through godot_free. The pointer is compared with
		// the one in the engine's own table, since an ordinary free would not match the allocator.
		EXPECT_EQ(m.method.free_func, engine.init_options()->api_struct->godot_free);
		records.insert(m.method.method_data);
		wrappers.insert(reinterpret_cast<const void *>(m.method.method));
	}
	EXPECT_EQ(names, METHODS);
	EXPECT_EQ(records.size(), 6u);
	// Six different signatures, so six different wrappers.
	EXPECT_EQ(wrappers.size(), 6u);
	EXPECT_EQ(engine.live_allocs(), 6) << "nothing but the six records stays allocated";

	EXPECT_EQ(engine.property_registrations(), 0);
	EXPECT_EQ(engine.signal_registrations(), 0);
	EXPECT_EQ(engine.argument_info_calls(), 0);
	EXPECT_EQ(engine.documentation_calls(), 0);
	EXPECT_EQ(engine.tool_class_registrations(), 0);
}

// Needs the logging tables in place before godot_gdnative_init, where the plug-in is given its
// tables, so it does the whole load itself instead of using the fixture.
TEST(RegistrationOrder, ClassThenTypeTagThenTheSixMethods) {
	fake::Engine engine;
	OrderedRegistrations order(engine);
	godot_gdnative_init(order.init_options());
	engine.nativescript_init(&godot_nativescript_init);

	std::vector<std::string> expected = { "class GDLaurelkeep", "tag GDLaurelkeep" };
	for (const std::string &m : METHODS) {
		expected.push_back("method " + m);
	}
	EXPECT_EQ(order.log, expected);
}

TEST_F(Registration, SecondNativescriptInitRegistersEverythingAgainUnderTheNewHandle) {
	const void *first = engine.registered_classes()[0].handle;
	const int allocs = engine.live_allocs();
	// The second handle comes without another godot_gdnative_init, so the plug-in must take up the
	// new handle here and not keep using the one from the first load.
	const void *second = engine.nativescript_init(&godot_nativescript_init);
	// Fatal, because with equal handles the comparisons below could not tell which registration a
	// record belongs to.
	ASSERT_NE(second, first);

	ASSERT_EQ(engine.registered_classes().size(), 2u);
	EXPECT_EQ(engine.registered_classes()[1].handle, second);
	EXPECT_EQ(engine.registered_classes()[1].name, "GDLaurelkeep");
	ASSERT_EQ(engine.type_tags().size(), 2u);
	EXPECT_EQ(engine.type_tags()[1].handle, second);
	EXPECT_EQ(reinterpret_cast<size_t>(engine.type_tags()[1].tag), class_type_tag());

	const std::vector<fake::MethodRegistration> &methods = engine.registered_methods();
	ASSERT_EQ(methods.size(), 12u);
	std::set<const void *> records;
	for (size_t i = 0; i < methods.size(); i++) {
		SCOPED_TRACE(methods[i].name);
		// The second round repeats the first in the same order: index 7, for example, gives 7 % 6
		// = 1, which is getTrophy under the second handle.
		EXPECT_EQ(methods[i].name, METHODS[i % 6]);
		EXPECT_EQ(methods[i].handle, i < 6 ? first : second);
		EXPECT_TRUE(methods[i].handle_valid);
		records.insert(methods[i].method.method_data);
	}
	EXPECT_EQ(records.size(), 12u) << "six new records";
	// The six records of the first registration stay allocated beside the new ones, because the
	// engine still holds the methods that use them.
	EXPECT_EQ(engine.live_allocs(), allocs + 6);
	EXPECT_EQ(engine.stale_handle_calls(), 0);
	EXPECT_TRUE(engine.errors().empty());

	// Objects of the new registration work.
	const fake::Instance object = make();
	EXPECT_EQ(game_id_of(object), -1);
}

TEST_F(Registration, TerminateChangesNothing) {
	const fake::Instance before = make();
	// Gathers the plug-in's global state into one value that can be compared whole: its API
	// tables, the tag of Reference, the current handle and the class's entry in _TagDB.
	const auto globals = [] {
		return std::make_tuple(static_cast<const void *>(godot::api), static_cast<const void *>(godot::nativescript_api),
							   static_cast<const void *>(godot::nativescript_1_1_api), godot::Reference::_detail_class_tag,
							   godot::_RegisterState::nativescript_handle, godot::_TagDB::parent_of(class_type_tag()));
	};
	const auto kept = globals();
	const size_t calls = engine.calls().size();
	const int alloc_calls = engine.alloc_calls();
	const std::string live = engine.live_summary();

	godot_gdnative_terminate(engine.terminate_options());

	EXPECT_EQ(globals(), kept);
	EXPECT_EQ(engine.calls().size(), calls);
	EXPECT_EQ(engine.alloc_calls(), alloc_calls);
	EXPECT_EQ(engine.live_summary(), live);
	EXPECT_EQ(engine.registered_classes().size(), 1u);
	EXPECT_EQ(engine.registered_methods().size(), 6u);
	EXPECT_TRUE(engine.errors().empty());

	// Old and new objects still reach the library.
	EXPECT_EQ(game_id_of(before), -1);
	EXPECT_EQ(game_id_of(make()), -1);
	EXPECT_TRUE(engine.errors().empty());
}

// Everything a load leaves in the engine's records, pointers included (the same code in
// one process), except the addresses of allocated blocks.
std::vector<std::string> load_record(bool p_in_editor) {
	fake::ApiShape shape;
	shape.in_editor = p_in_editor;
	fake::Engine engine(shape);
	laurelkeep_double::reset();
	godot_gdnative_init(engine.init_options());
	engine.nativescript_init(&godot_nativescript_init);

	std::vector<std::string> lines;
	// Function pointers are cast to void * by the callers because a stream has no overload for
	// them: they would convert to bool and print as 1, hiding a change of function.
	const auto line = [&lines](auto... p_parts) {
		std::ostringstream out;
		((out << p_parts << ' '), ...);
		lines.push_back(out.str());
	};
	for (const fake::ClassRegistration &c : engine.registered_classes()) {
		line("class", c.name, c.base, c.tool, reinterpret_cast<void *>(c.create.create_func), c.create.method_data,
			 reinterpret_cast<void *>(c.create.free_func), reinterpret_cast<void *>(c.destroy.destroy_func),
			 c.destroy.method_data, reinterpret_cast<void *>(c.destroy.free_func));
	}
	for (const fake::TypeTagRegistration &t : engine.type_tags()) {
		line("tag", t.class_name, t.tag);
	}
	for (const fake::MethodRegistration &m : engine.registered_methods()) {
		line("method", m.class_name, m.name, m.attributes.rpc_type, reinterpret_cast<void *>(m.method.method),
			 reinterpret_cast<void *>(m.method.free_func));
	}
	for (const fake::GlobalTypeTag &g : engine.global_type_tags()) {
		line("global tag", g.language_index, g.class_name);
	}
	for (const fake::MethodLookup &l : engine.method_lookups()) {
		line("lookup", l.class_name, l.method);
	}
	// Totals catch what the lines above do not list, such as an extra error, allocation or engine
	// call made in just one of the two loads.
	line("counts", engine.errors().size(), engine.warnings().size(), engine.version_mismatches().size(),
		 engine.loading_errors().size(), engine.property_registrations(), engine.signal_registrations(),
		 engine.argument_info_calls(), engine.documentation_calls(), engine.binding_function_registrations(),
		 engine.alloc_calls(), engine.live_summary(), engine.calls().size());
	return lines;
}

TEST(RegistrationInEditor, LoadsExactlyAsInAGame) {
	const std::vector<std::string> game = load_record(false);
	EXPECT_EQ(load_record(true), game);
	// Two empty records would also be equal, so this makes sure a load took place: 1 class + 1 tag
	// + 6 methods = 8 lines at least.
	EXPECT_GE(game.size(), 8u) << "the class, its tag and six methods";
}

// An engine that lacks a table the plug-in needs: what it offers, and what the plug-in is
// to report then. Rows reporting NONE lack only what the plug-in does without.
struct ShapeCase {
	const char *label;
	std::function<void(fake::ApiShape &)> shape;
	// EITHER accepts a version mismatch or a loading error, as long as there is exactly one report
	// in total.
	enum Report { NONE,
				  MISMATCH,
				  LOADING_ERROR,
				  EITHER } report;
	// Split at spaces when checked, so "NativeScript 1.1" asks for "NativeScript" and "1.1"
	// separately, anywhere in the report.
	const char *names; // words of the report, all of which it names
	// Compared for MISMATCH rows alone; the other rows leave it zeroed.
	godot_gdnative_api_version want;
};

TEST(RegistrationVersionCheck, MissingTablesAreReportedAndNothingIsRegistered) {
	const ShapeCase cases[] = {
		{ "core 1.2 missing", [](fake::ApiShape &s) { s.core_1_2 = false; }, ShapeCase::MISMATCH, "1.2", { 1, 2 } },
		{ "core 1.2 table claims 1.1", [](fake::ApiShape &s) { s.core_1_2_version = { 1, 1 }; }, ShapeCase::MISMATCH, "1.2", { 1, 2 } },
		{ "core 1.2 table of another major version", [](fake::ApiShape &s) { s.core_1_2_version = { 2, 2 }; }, ShapeCase::MISMATCH, "1.2", { 1, 2 } },
		{ "no NativeScript", [](fake::ApiShape &s) { s.nativescript = false; }, ShapeCase::LOADING_ERROR, "NativeScript", {} },
		{ "NativeScript 1.1 missing", [](fake::ApiShape &s) { s.nativescript_1_1 = false; }, ShapeCase::MISMATCH, "NativeScript 1.1", { 1, 1 } },
		{ "NativeScript 1.1 table claims 1.0", [](fake::ApiShape &s) { s.nativescript_1_1_version = { 1, 0 }; }, ShapeCase::MISMATCH, "NativeScript 1.1", { 1, 1 } },
		{ "NativeScript tables of another major version", [](fake::ApiShape &s) { s.nativescript_version = { 2, 0 }; s.nativescript_1_1_version = { 2, 1 }; }, ShapeCase::EITHER, "NativeScript", {} },
		// Only the second table is a NativeScript 1.x one, and it has the layout of 1.1.
		{ "first NativeScript table claims 2.0", [](fake::ApiShape &s) { s.nativescript_version = { 2, 0 }; }, ShapeCase::EITHER, "NativeScript", {} },
		{ "core 1.1 missing", [](fake::ApiShape &s) { s.core_1_1 = false; }, ShapeCase::NONE, "", {} },
		{ "PluginScript listed before NativeScript", [](fake::ApiShape &s) { s.nativescript_first = false; }, ShapeCase::NONE, "", {} },
	};
	for (const ShapeCase &row : cases) {
		SCOPED_TRACE(row.label);
		fake::ApiShape shape;
		// The shape has to be altered before the engine is constructed from it.
		row.shape(shape);
		fake::Engine engine(shape);
		godot_gdnative_init(engine.init_options());
		// Called even though godot_gdnative_init may already have reported a missing table. The
		// plug-in must remember that and register nothing, instead of counting on the engine not
		// to call.
		engine.nativescript_init(&godot_nativescript_init);

		// Both kinds of report go into one list, so the size check below also catches a plug-in
		// that reports the same problem twice, once in each way.
		std::vector<std::string> reports;
		for (const fake::VersionMismatch &m : engine.version_mismatches()) {
			EXPECT_EQ(m.library, engine.init_options()->gd_native_library);
			if (row.report == ShapeCase::MISMATCH) {
				EXPECT_EQ(m.want.major, row.want.major);
				EXPECT_EQ(m.want.minor, row.want.minor);
			}
			reports.push_back(m.what);
		}
		for (const fake::LoadingError &e : engine.loading_errors()) {
			EXPECT_EQ(e.library, engine.init_options()->gd_native_library);
			reports.push_back(e.what);
		}
		EXPECT_EQ(engine.stale_handle_calls(), 0);
		if (row.report == ShapeCase::NONE) {
			EXPECT_TRUE(reports.empty());
			EXPECT_EQ(engine.registered_classes().size(), 1u);
			EXPECT_EQ(engine.type_tags().size(), 1u);
			EXPECT_EQ(engine.registered_methods().size(), 6u);
			EXPECT_TRUE(engine.errors().empty());
			continue;
		}
		EXPECT_EQ(reports.size(), 1u);
		// The size check above does not stop the test, so an empty list is given an empty text
		// here instead of being indexed.
		const std::string report = reports.empty() ? std::string() : reports[0];
		if (row.report == ShapeCase::MISMATCH) {
			EXPECT_EQ(engine.version_mismatches().size(), 1u);
		} else if (row.report == ShapeCase::LOADING_ERROR) {
			EXPECT_EQ(engine.loading_errors().size(), 1u);
		}
		std::istringstream words(row.names);
		for (std::string word; words >> word;) {
			EXPECT_THAT(report, HasSubstr(word));
		}
		EXPECT_TRUE(engine.registered_classes().empty());
		EXPECT_TRUE(engine.type_tags().empty());
		EXPECT_TRUE(engine.registered_methods().empty());
		EXPECT_EQ(engine.argument_info_calls() + engine.documentation_calls() + engine.property_registrations() + engine.signal_registrations(), 0);
		// A refused load must leave no method records behind, since without registrations the
		// engine has nothing through which to free them.
		EXPECT_EQ(engine.live_allocs(), 0);
	}
}

// Takes counts of everything the engine tracks, creates two objects and expects the same counts.
// The create function may therefore use neither godot_alloc nor a Variant or String of the engine.
TEST_F(Registration, CreationAsksNothingOfTheEngine) {
	const int alloc_calls = engine.alloc_calls();
	const size_t calls = engine.calls().size();
	const size_t errors = engine.errors().size();
	const int variants = engine.live_variants();
	const int strings = engine.live_strings();

	const fake::Instance a = make();
	const fake::Instance b = make();

	EXPECT_EQ(engine.alloc_calls(), alloc_calls);
	EXPECT_EQ(engine.calls().size(), calls);
	EXPECT_EQ(engine.errors().size(), errors);
	EXPECT_EQ(engine.live_variants(), variants);
	EXPECT_EQ(engine.live_strings(), strings);
	for (const fake::Instance *object : { &a, &b }) {
		ASSERT_NE(object->user_data, nullptr);
		const GDLaurelkeep *instance = static_cast<const GDLaurelkeep *>(object->user_data);
		EXPECT_EQ(instance->_owner, object->owner);
		// The user data is the instance's own address, which begins with its _owner.
		EXPECT_EQ(static_cast<const void *>(&instance->_owner), object->user_data);
		EXPECT_FALSE(engine.is_live_alloc(object->user_data)) << "instances come from the ordinary heap";
	}
	EXPECT_NE(a.user_data, b.user_data);
	// Read last because this is a method call through the engine, which could change the counts
	// compared above.
	EXPECT_EQ(game_id_of(a), -1);
	EXPECT_EQ(game_id_of(b), -1);
}

TEST_F(Registration, DestructionCallsNeitherEngineNorLibrary) {
	for (const bool with_game : { false, true }) {
		SCOPED_TRACE(with_game ? "with a game set" : "without a game");
		const fake::Instance object = make();
		if (with_game) {
			// The id the library double is to give out for the next game set, so that
			// setGameFromFile has a value to store in the object.
			laurelkeep_double::push_game_id(4);
			call(object, "setGameFromFile", { fake::Var::string("g.game"), fake::Var::string("data") });
			// Fatal, so that the second round really destroys an object with a game and does not
			// silently repeat the first.
			ASSERT_EQ(game_id_of(object), 4);
		}
		// Clears what the set-up left in both logs; after this point they can contain the
		// destruction alone. The counts that cannot be cleared are read as baselines instead.
		laurelkeep_double::reset();
		engine.clear_calls();
		const int alloc_calls = engine.alloc_calls();
		const int allocs = engine.live_allocs();
		const size_t errors = engine.errors().size();

		engine.destroy(object);

		// The fake logs the destruction it was asked for, and nothing else came.
		EXPECT_EQ(engine.call_names(), std::vector<std::string>{ "instance_destroy" });
		EXPECT_FALSE(engine.is_live(object.owner));
		EXPECT_EQ(engine.alloc_calls(), alloc_calls);
		EXPECT_EQ(engine.live_allocs(), allocs);
		EXPECT_EQ(engine.errors().size(), errors);
		EXPECT_TRUE(laurelkeep_double::calls().empty());
	}
}

// Fails the record allocation of one method per round and expects the other five to be registered
// in their usual order. One failed allocation must neither end the registration nor hand the
// engine a method without a record.
TEST(RegistrationWithoutMemory, AMethodWithoutARecordIsLeftOutWithOneError) {
	for (size_t missing = 0; missing < METHODS.size(); missing++) {
		SCOPED_TRACE(METHODS[missing]);
		fake::Engine engine;
		OrderedRegistrations order(engine);
		godot_gdnative_init(order.init_options());
		// Read after godot_gdnative_init, so blocks that the initialisation may keep are not
		// mistaken for method records.
		const int baseline = engine.live_allocs();
		// The record of method i is the allocation after the i-th registration.
		order.after_method = [&engine, missing](int p_registered) {
			// With missing = 2, the count reaches 2 once getTrophy is registered, and the next
			// allocation, for getTrophyStat, fails. setGameFromFile then brings the count to 3, so
			// the failure is armed once per round.
			if (static_cast<size_t>(p_registered) == missing) {
				engine.fail_next_allocs(1);
			}
		};
		// No registration comes before the first method, so the hook cannot arm this case. It is
		// armed here, after the initialisation, whose own allocations would otherwise use up the
		// failure.
		if (missing == 0) {
			engine.fail_next_allocs(1);
		}
		engine.nativescript_init(&godot_nativescript_init);

		std::vector<std::string> expected = { "class GDLaurelkeep", "tag GDLaurelkeep" };
		for (size_t i = 0; i < METHODS.size(); i++) {
			if (i != missing) {
				expected.push_back("method " + METHODS[i]);
			}
		}
		EXPECT_EQ(order.log, expected);
		EXPECT_EQ(engine.errors().size(), 1u);
		const std::string message = engine.errors().empty() ? std::string() : engine.errors()[0].description;
		// A plain substring search would accept a message about getTrophyStat when getTrophy is
		// the method left out.
		EXPECT_TRUE(names_method(message, METHODS[missing])) << message;
		EXPECT_EQ(engine.live_allocs(), baseline + 5);
		// Unloading while the logging tables still exist; returning to the baseline shows that the
		// five records went to the engine with a working free function and that the failed one
		// left nothing behind.
		engine.unload_classes();
		EXPECT_EQ(engine.live_allocs(), baseline) << "the engine frees the five records it was given";
	}
}

} // namespace
