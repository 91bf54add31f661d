/* Tests of LaurelkeepSetRead and LaurelkeepStart: the save directory, the server flag, missing callbacks. */
#include "support.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace lktest {
namespace {

class StartTest : public LibraryTest {
protected:
	// Loads a fresh game with one trophy, unlocks it and gives its key.
	std::string playFreshGame() {
		const std::string key = freshKey("start");
		const int32_t id = load("game.txt", "game " + key + "\nfirst\n");
		// The ASSERT macros return without a value and so cannot be used in a function that
		// returns a string; a failed load is recorded here and the function goes on.
		EXPECT_GE(id, 0);
		EXPECT_EQ(LaurelkeepSetTrophy(id, "first"), LAURELKEEP_OK);
		return key;
	}
};

TEST_F(StartTest, SaveDirectoryMustBeAnExistingDirectoryUnlessServer) {
	ScratchDir saves;
	saves.write("file", "not a directory");
	::mkdir(saves.file("sub").c_str(), 0755);
	// A directory has to exist and be given with its trailing slash, while an empty string is
	// accepted and means no saving. With the server flag the path is not checked at all, so a
	// missing directory and a plain file both pass; only null, tried after the loop, is refused
	// either way.
	const struct {
		bool server;
		std::string savedir;
		bool started;
	} cases[] = {
		{ false, "", true },
		{ false, saves.slash(), true },
		{ false, saves.path(), false }, // the caller adds the "/"
		{ false, saves.file("sub") + "/", true },
		{ false, saves.file("missing") + "/", false },
		{ false, saves.file("missing/deeper") + "/", false },
		{ false, saves.file("file"), false },
		{ false, saves.file("file") + "/", false },
		{ true, "", true },
		{ true, saves.file("missing") + "/", true },
		{ true, saves.file("file"), true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.server ? "server, " : "") + "\"" + c.savedir + "\"");
		EXPECT_EQ(LaurelkeepStart(c.server, c.savedir.c_str()), c.started);
	}
	EXPECT_FALSE(LaurelkeepStart(false, nullptr));
	EXPECT_FALSE(LaurelkeepStart(true, nullptr));
	EXPECT_FALSE(saves.exists("missing")) << "start creates nothing";
	EXPECT_EQ(saves.list(), (std::vector<std::string>{ "file", "sub" }));
}

TEST_F(StartTest, MissingCallbacksStopStartAndLoading) {
	scratch.write("game.txt", "game " + freshKey("nocallbacks") + "\nfirst\n");
	const struct {
		const char *what;
		LaurelkeepFileSize size;
		LaurelkeepFileOpen open;
		LaurelkeepFileRead read;
		LaurelkeepFileClose close;
	} sets[] = {
		{ "all null", nullptr, nullptr, nullptr, nullptr },
		{ "close null", [](const char *) -> uint64_t { return 0; }, [](const char *) -> void * { return nullptr; },
		  [](void *, void *, uint64_t) -> uint64_t { return 0; }, nullptr },
	};
	for (const auto &set : sets) {
		SCOPED_TRACE(set.what);
		// Working callbacks go in first, so that the empty log below shows the incomplete set
		// replaced them. Had the library kept the old ones, the load would have opened the file.
		installCallbacks();
		LaurelkeepSetRead(set.size, set.open, set.read, set.close);
		EXPECT_FALSE(LaurelkeepStart(false, ""));
		EXPECT_FALSE(LaurelkeepStart(true, ""));
		EXPECT_EQ(LaurelkeepSetGameFromFile("game.txt", scratch.path().c_str()), -1);
		EXPECT_TRUE(callbackLog().opened.empty()) << "the old callbacks are gone too";
	}
	installCallbacks();
	EXPECT_TRUE(LaurelkeepStart(false, ""));
	// The same file now loads, so the refusals above came from the callbacks and not from its
	// contents.
	EXPECT_GE(LaurelkeepSetGameFromFile("game.txt", scratch.path().c_str()), 0);
}

TEST_F(StartTest, ServerAndEmptySaveDirectoryWriteNothing) {
	ScratchDir saves;
	ASSERT_TRUE(LaurelkeepStart(true, saves.slash().c_str()));
	// The directory given with the server flag is a usable one, so it is the flag alone that keeps
	// the unlock from being written there.
	playFreshGame();
	ASSERT_TRUE(LaurelkeepStart(false, ""));
	playFreshGame();
	EXPECT_TRUE(saves.list().empty());
	// An empty save directory must not turn into a write beside the game file either. Both games
	// were loaded from the same file name, which leaves one entry.
	EXPECT_EQ(scratch.list(), std::vector<std::string>{ "game.txt" });
}

TEST_F(StartTest, FailedStartKeepsTheSettingsOfTheLastGoodOne) {
	ScratchDir saves;
	ASSERT_TRUE(LaurelkeepStart(false, saves.slash().c_str()));
	EXPECT_FALSE(LaurelkeepStart(false, saves.file("missing/").c_str()));
	const std::string key = playFreshGame();
	// The save lands in the directory of the first start, so the refused one replaced neither the
	// path nor the ability to save.
	EXPECT_EQ(saves.list(), std::vector<std::string>{ key + ".trophies" });
}

} // namespace
} // namespace lktest
