// A fixture that loads the plug-in into a fresh fake engine, as the engine loads it.
#ifndef LOADED_PLUGIN_H
#define LOADED_PLUGIN_H

#include "FakeEngine.h"
#include "LaurelkeepDouble.h"

#include <gtest/gtest.h>

#include <gdnative_api_struct.gen.h>
#include <string>
#include <vector>

extern "C" void godot_gdnative_init(godot_gdnative_init_options *o);
extern "C" void godot_gdnative_terminate(godot_gdnative_terminate_options *o);
extern "C" void godot_nativescript_init(void *handle);

// The texts of a recorded library call; each must have come as a pointer, never null.
inline std::vector<std::string> texts_of(const laurelkeep_double::Call &p_call) {
	std::vector<std::string> texts;
	for (const laurelkeep_double::Text &t : p_call.texts) {
		EXPECT_NE(t.pointer, nullptr);
		texts.push_back(t.text);
	}
	return texts;
}

class LoadedPlugin : public ::testing::Test {
protected:
	fake::Engine engine;

	void SetUp() override {
		laurelkeep_double::reset();
		godot_gdnative_init(engine.init_options());
		engine.nativescript_init(&godot_nativescript_init);
	}

	// Objects still alive at the end of a test are destroyed, as the engine does at exit.
	void TearDown() override {
		for (const fake::Instance &object : made) {
			if (engine.is_live(object.owner)) {
				engine.destroy(object);
			}
		}
	}

	// A new GDLaurelkeep, made by the engine through the registered create function.
	fake::Instance make() {
		made.push_back(engine.instance("GDLaurelkeep"));
		return made.back();
	}

	fake::CallResult call(const fake::Instance &p_instance, const std::string &p_method, const std::vector<fake::Var> &p_args) {
		return engine.call("GDLaurelkeep", p_method, p_instance.user_data, p_args);
	}

private:
	std::vector<fake::Instance> made;
};

#endif
