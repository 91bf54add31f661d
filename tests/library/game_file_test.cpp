/* Tests of game files: the format, the path join, how files are read through the callbacks, and game ids. */
#include "support.h"

#include <climits>
#include <string>
#include <vector>

namespace lktest {
namespace {

// Game files name their key KEY; each row gets a key of its own.
std::string withKey(std::string p_text, const std::string &p_key) {
	// Only the first "KEY" is replaced, and a text without one passes through unchanged, as the
	// rows with an empty file or a bad key of their own need.
	const size_t at = p_text.find("KEY");
	if (at != std::string::npos) {
		p_text.replace(at, 3, p_key);
	}
	return p_text;
}

// The goal of a trophy, found by pushing its progress as far as it goes.
int32_t goalOf(int32_t p_game, const char *p_name) {
	// This relies on progress being clamped to the goal: for "second 5", setting 2147483647 leaves
	// 5, which is then read back. It also unlocks the trophy for good in this process, so look at
	// the untouched state before calling it. A refused call gives -1, which no accepted goal can
	// equal.
	if (LaurelkeepSetTrophyStat(p_game, p_name, INT32_MAX) != LAURELKEEP_OK) {
		return -1;
	}
	int32_t progress = -1;
	LaurelkeepGetTrophyStat(p_game, p_name, &progress);
	return progress;
}

// One accepted file text and the goal expected of each trophy in it. A trophy line without a
// number is expected to have goal 1.
struct GoodFile {
	const char *what;
	const char *text;
	std::vector<std::pair<const char *, int32_t>> goals;
};

class GameFileTest : public LibraryTest {};

TEST_F(GameFileTest, WellFormedFilesLoadWithTheirTrophiesAndGoals) {
	const GoodFile files[] = {
		{ "plain", "game KEY\nfirst\nsecond 5\n", { { "first", 1 }, { "second", 5 } } },
		{ "comments and blank lines",
		  "# a comment before the game line\n\n  \t\ngame KEY # trailing comment\n\n first  3   # indented\n\t\nsecond\n#last\n",
		  { { "first", 3 }, { "second", 1 } } },
		{ "CRLF line ends", "game KEY\r\nfirst 2\r\n\r\nsecond\r\n", { { "first", 2 }, { "second", 1 } } },
		{ "no newline at the end", "game KEY\nfirst 7", { { "first", 7 } } },
		{ "byte-order mark", "\xEF\xBB\xBFgame KEY\nfirst\n", { { "first", 1 } } },
		{ "UTF-8 names", "game KEY\n\xC3\xA9lan 4\n\xE2\x98\x85\n", { { "\xC3\xA9lan", 4 }, { "\xE2\x98\x85", 1 } } },
		{ "largest goal", "game KEY\nbig 2147483647\nzeros 007\n", { { "big", INT32_MAX }, { "zeros", 7 } } },
		{ "names that look like numbers or words", "game KEY\n12 3\nend\n", { { "12", 3 }, { "end", 1 } } },
		{ "no trophies", "game KEY\n", {} },
	};
	// All rows load in one process, and a key that is already loaded keeps its first list of
	// trophies, so a shared key would make later rows see the first row's trophies.
	for (const GoodFile &file : files) {
		SCOPED_TRACE(file.what);
		const int32_t id = load("game.txt", withKey(file.text, freshKey("good")));
		ASSERT_GE(id, 0);
		for (const auto &[name, goal] : file.goals) {
			SCOPED_TRACE(name);
			// The state has to be read before goalOf, which pushes the progress up to the goal;
			// the other way round "=0" could not hold.
			EXPECT_EQ(trophyState(id, { name }), std::string(name) + "=0");
			EXPECT_EQ(goalOf(id, name), goal);
		}
		// A name the file does not declare has to give error -3 and not a progress of 0. For the
		// row without trophies this is the only check after the load.
		EXPECT_EQ(trophyState(id, { "missing" }), "missing=E-3/-3");
	}
}

TEST_F(GameFileTest, MalformedFilesAreRefused) {
	// The text is a std::string because one row holds a NUL: its length of 16 is given outright,
	// as a plain literal would end after "fir". The goal 2147483648 is one more than the largest
	// goal accepted in the test above.
	const struct {
		const char *what;
		std::string text;
	} files[] = {
		{ "empty", "" },
		{ "comments and blank lines only", "# nothing\n\n   \n" },
		{ "no game line", "first 2\n" },
		{ "game line not first", "first\ngame KEY\n" },
		{ "game without a key", "game\nfirst\n" },
		{ "key with a dot", "game bad.key\n" },
		{ "key with non-ASCII", "game k\xC3\xA9y\n" },
		{ "key too long", "game " + std::string(129, 'k') + "\n" },
		{ "game line with two keys", "game KEY other\n" },
		{ "Game in capitals", "Game KEY\n" },
		{ "second game line", "game KEY\ngame\n" },
		{ "goal 0", "game KEY\nfirst 0\n" },
		{ "goal -1", "game KEY\nfirst -1\n" },
		{ "goal with a plus", "game KEY\nfirst +3\n" },
		{ "goal past int32", "game KEY\nfirst 2147483648\n" },
		{ "goal far past int64", "game KEY\nfirst 99999999999999999999999\n" },
		{ "goal as text", "game KEY\nfirst ten\n" },
		{ "goal with a unit", "game KEY\nfirst 5x\n" },
		{ "three words", "game KEY\nfirst 2 3\n" },
		{ "duplicate trophy", "game KEY\nfirst\nsecond\nfirst 2\n" },
		{ "lone carriage return", "game KEY\nfirst\rsecond\n" },
		{ "NUL byte", std::string("game KEY\nfir\0st\n", 16) },
		{ "invalid UTF-8", "game KEY\nfirst\xFF\n" },
		{ "overlong UTF-8", "game KEY\n\xC0\xAF\n" },
		{ "UTF-16 surrogate", "game KEY\n\xED\xA0\x80\n" },
		{ "truncated UTF-8", "game KEY\nfirst\xE2\x98" },
	};
	for (const auto &file : files) {
		SCOPED_TRACE(file.what);
		EXPECT_EQ(load("bad.txt", withKey(file.text, freshKey("bad"))), -1);
	}
}

TEST_F(GameFileTest, MissingFileAndBadArgumentsGiveMinusOne) {
	EXPECT_EQ(LaurelkeepSetGameFromFile("no-such-file.txt", scratch.path().c_str()), -1);
	// The file exists before the null and empty arguments are tried, so those refusals come from
	// the arguments; the last load, with both arguments right, shows that the file itself is good.
	scratch.write("game.txt", "game " + freshKey("args") + "\nfirst\n");
	EXPECT_EQ(LaurelkeepSetGameFromFile(nullptr, scratch.path().c_str()), -1);
	EXPECT_EQ(LaurelkeepSetGameFromFile("game.txt", nullptr), -1);
	EXPECT_EQ(LaurelkeepSetGameFromFile("", scratch.path().c_str()), -1);
	EXPECT_EQ(LaurelkeepSetGameFromFile(scratch.path().c_str(), ""), -1) << "a directory reads as nothing";
	EXPECT_GE(LaurelkeepSetGameFromFile("game.txt", scratch.path().c_str()), 0);
}

TEST_F(GameFileTest, DataDirectoryAndFileNameAreJoinedWithOneSlash) {
	scratch.write("game.txt", "game " + freshKey("join") + "\nfirst\n");
	const std::string dir = scratch.path();
	// An empty data directory leaves the file name as it is. Otherwise one slash is put between
	// the two unless the directory already ends in one, so "dir/" gains nothing, "dir//" keeps
	// both of its slashes and "test:" becomes "test:/game.txt".
	const struct {
		std::string filename;
		std::string datadir;
		std::string opened;
	} cases[] = {
		{ dir + "/game.txt", "", dir + "/game.txt" },
		{ "game.txt", dir, dir + "/game.txt" },
		{ "game.txt", dir + "/", dir + "/game.txt" },
		{ "game.txt", dir + "//", dir + "//game.txt" },
		{ "game.txt", "test://", "test://game.txt" },
		{ "game.txt", "test:", "test:/game.txt" },
	};
	int32_t id = -1;
	for (const auto &c : cases) {
		SCOPED_TRACE("datadir \"" + c.datadir + "\", filename \"" + c.filename + "\"");
		// Installing the callbacks again gives each row a log of its own; without that, the exact
		// comparisons below would also see the names opened by earlier rows. The root is set
		// afterwards, for the new settings.
		installCallbacks();
		callbackSettings().root = dir;
		const int32_t got = LaurelkeepSetGameFromFile(c.filename.c_str(), c.datadir.c_str());
		const CallbackLog seen = callbackLog();
		EXPECT_EQ(seen.opened, std::vector<std::string>{ c.opened });
		EXPECT_EQ(seen.sized, std::vector<std::string>{ c.opened });
		if (c.datadir == "test:") {
			EXPECT_EQ(got, -1) << "test:/game.txt is no file";
			continue;
		}
		EXPECT_GE(got, 0);
		// The first row that loads sets the id; each later one reaches the same file by another
		// spelling and must give that id again.
		if (id >= 0) {
			EXPECT_EQ(got, id) << "the same file is the same game";
		}
		id = got;
	}
}

// The engine reports sizes that may be stale and may hand back fewer bytes than asked;
// neither may change what is read.
TEST_F(GameFileTest, ReadsLoopUntilZeroWhateverSizeSays) {
	// Each row bends one or both promises a caller might lean on: how many bytes a read returns
	// and what size is reported. A size 10 bytes short would cut off exactly the line "second 9"
	// with the newlines around it, and one that is 1 GiB too large lies far past the 16 MiB limit,
	// so the limit has to be judged by the bytes read.
	const struct {
		const char *what;
		uint64_t most_per_read;
		int64_t size_error;
		bool size_zero;
	} cases[] = {
		{ "one byte per read", 1, 0, false },
		{ "three bytes per read", 3, 0, false },
		{ "size says 0", UINT64_MAX, 0, true },
		{ "size says less", 5, -10, false },
		{ "size says far more", UINT64_MAX, 1 << 30, false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string key = freshKey("reads");
		scratch.write("game.txt", "game " + key + "\n# padding padding padding\nfirst 2\nsecond 9\n");
		installCallbacks();
		callbackSettings().root = scratch.path();
		callbackSettings().most_per_read = c.most_per_read;
		callbackSettings().size_error = c.size_error;
		callbackSettings().size_zero = c.size_zero;
		const int32_t id = LaurelkeepSetGameFromFile("game.txt", "test://");
		ASSERT_GE(id, 0);
		EXPECT_EQ(goalOf(id, "second"), 9) << "the last line was read";
		const CallbackLog seen = callbackLog();
		EXPECT_EQ(seen.opened.size(), 1u);
		EXPECT_EQ(seen.closes, 1);
		// The lines after the game line alone make 43 bytes, so at one byte per read the count
		// passes 40 whatever the length of the key.
		if (c.most_per_read == 1) {
			EXPECT_GT(seen.reads, 40);
		}
	}
}

// "test://" names exist only for the callbacks, so a library that read past them
// would not find the file; and a file that never ends must not be read forever.
TEST_F(GameFileTest, FilesAreReadOnlyThroughTheCallbacksAndWithinALimit) {
	scratch.write("game.txt", "game " + freshKey("through") + "\nfirst\n");
	EXPECT_GE(LaurelkeepSetGameFromFile("game.txt", "test://"), 0);

	installCallbacks();
	// This device never ends, and its zero bytes would be refused as text anyway, so -1 alone
	// proves little; the count of reads below shows that reading stopped at the limit.
	EXPECT_EQ(LaurelkeepSetGameFromFile("zero", "/dev"), -1);
	const CallbackLog endless = callbackLog();
	EXPECT_EQ(endless.opened, std::vector<std::string>{ "/dev/zero" });
	EXPECT_EQ(endless.closes, 1);
	// 16 MiB in 64 KiB reads, and one more to see it goes on.
	EXPECT_LE(endless.reads, 16 * 16 + 2);

	installCallbacks();
	callbackSettings().root = scratch.path();
	std::string big = "game " + freshKey("big") + "\n";
	// The padding is one long comment after the game line, so the text is well formed at either
	// length and only its size decides. The refused load leaves the key unused, which lets the
	// second load take the same key.
	big.resize(16 * 1024 * 1024 + 1, '#');
	EXPECT_EQ(load("big.txt", big), -1) << "one byte past 16 MiB";
	big.resize(16 * 1024 * 1024);
	EXPECT_GE(load("big.txt", big), 0) << "exactly 16 MiB";
}

TEST_F(GameFileTest, SameKeyGivesSameIdAndKeepsState) {
	const std::string key_a = freshKey("ids-a");
	const std::string key_b = freshKey("ids-b");
	const int32_t a = load("a.txt", "game " + key_a + "\nfirst\nsecond 3\n");
	const int32_t b = load("b.txt", "game " + key_b + "\nfirst\n");
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	EXPECT_NE(a, b);
	// Progress 2 of 3 serves as a mark: if a later load built the game anew, "second" would be
	// back at 0.
	ASSERT_EQ(LaurelkeepSetTrophyStat(a, "second", 2), LAURELKEEP_OK);

	// The file name differs but the key does not, so it is the key that makes two loads the same
	// game.
	EXPECT_EQ(load("a-again.txt", "game " + key_a + "\nfirst\nsecond 3\n"), a);
	EXPECT_EQ(trophyState(a, { "first", "second" }), "first=0 second=2");
	EXPECT_EQ(trophyState(b, { "first", "second" }), "first=0 second=E-3/-3") << "games do not share trophies";

	// The first list of trophies stands; a malformed file for the key is still refused.
	EXPECT_EQ(load("a-changed.txt", "game " + key_a + "\nthird\n"), a);
	EXPECT_EQ(trophyState(a, { "second", "third" }), "second=2 third=E-3/-3");
	// The key is known already, yet the file is still parsed and its goal 0 refused; the next
	// check shows that the refusal left the loaded game alone.
	EXPECT_EQ(load("a-bad.txt", "game " + key_a + "\nfirst 0\n"), -1);
	EXPECT_EQ(trophyState(a, { "second" }), "second=2");
}

} // namespace
} // namespace lktest
