// A fixture that loads the plug-in into a fresh fake engine, as the engine loads it.
#ifndef LOADED_PLUGIN_H
#define LOADED_PLUGIN_H

#include "FakeEngine.h"
#include "LaurelkeepDouble.h"

#include <gdnative_api_struct.gen.h>
#include <gtest/gtest.h>

extern "C" void godot_gdnative_init(godot_gdnative_init_options *o);
extern "C" void godot_gdnative_terminate(godot_gdnative_terminate_options *o);
extern "C" void godot_nativescript_init(void *handle);

class LoadedPlugin : public ::testing::Test {
protected:
	fake::Engine engine;

	void SetUp() override {
		laurelkeep_double::reset();
		godot_gdnative_init(engine.init_options());
		engine.nativescript_init(&godot_nativescript_init);
	}

	// A new GDLaurelkeep, made by the engine through the registered create function.
	fake::Instance make() { return engine.instance("GDLaurelkeep"); }

	fake::CallResult call(const fake::Instance &p_instance, const std::string &p_method, const std::vector<fake::Var> &p_args) {
		return engine.call("GDLaurelkeep", p_method, p_instance.user_data, p_args);
	}
};

#endif
