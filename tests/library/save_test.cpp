/* Tests of saves: round trips through a fresh process, torn and damaged saves, dropped trophies, an unwritable directory. */
#include "support.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace lktest {
namespace {

// The trophies of gameText in the order the expected state strings list them; a change to one
// means changing the other and those strings. In these strings "!" follows the progress of an
// unlocked trophy.
const std::vector<std::string> all = { "single", "five", "ten" };

std::string gameText(const std::string &p_key) {
	return "game " + p_key + "\nsingle\nfive 5\nten 10\n";
}

// Plays the usual first session: an unlock, some progress, and progress past a goal.
std::string firstSession(int32_t p_id) {
	// A braced list is evaluated from left to right, so the calls run in the order written. They
	// leave "single=1! five=3 ten=10!", the 12 being clamped to the goal of 10.
	const int codes[] = {
		LaurelkeepSetTrophy(p_id, "single"),
		LaurelkeepSetTrophyStat(p_id, "five", 3),
		LaurelkeepSetTrophyStat(p_id, "ten", 12),
	};
	for (int code : codes) {
		if (code != LAURELKEEP_OK) {
			return "a change gave " + std::to_string(code) + "; ";
		}
	}
	// Success adds nothing to the output of runGame, while an error text would stand before the
	// state and break the comparison with the expected string.
	return "";
}

// Root writes into a read-only directory all the same. While this lives, the calling
// thread goes without that override, as an ordinary user would.
class WithoutDacOverride {
public:
	WithoutDacOverride() {
		header.version = _LINUX_CAPABILITY_VERSION_3;
		header.pid = 0;
		// With pid 0 the call is about the calling thread, and version 3 of the interface fills
		// two data elements. If it fails, active stays false and the destructor changes nothing.
		if (::syscall(SYS_capget, &header, saved) != 0) {
			return;
		}
		__user_cap_data_struct lowered[2];
		std::memcpy(lowered, saved, sizeof(saved));
		// Only the effective set loses the bit. The permitted set keeps it, and that is what
		// allows the destructor to raise it again.
		lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
		active = ::syscall(SYS_capset, &header, lowered) == 0;
	}
	~WithoutDacOverride() {
		if (active) {
			::syscall(SYS_capset, &header, saved);
		}
	}
	// A copy would restore the capabilities when it is destroyed, perhaps while the original is
	// still meant to hold them lowered.
	WithoutDacOverride(const WithoutDacOverride &) = delete;
	WithoutDacOverride &operator=(const WithoutDacOverride &) = delete;

private:
	// The header is kept as a member because the destructor needs it once more to put back the
	// saved sets.
	__user_cap_header_struct header{};
	__user_cap_data_struct saved[2]{};
	bool active = false;
};

class SaveTest : public LibraryTest {
protected:
	// In a child, as a new run of the game would: starts with the save directory, loads
	// the game file, plays p_play, and gives the trophies' state. "(save read)" follows
	// when the callbacks were asked for the save, "[open handles]" when one was left open.
	std::string runGame(const ScratchDir &p_saves, const std::string &p_gamefile, const std::function<std::string(int32_t)> &p_play = nullptr) {
		const std::string root = scratch.path();
		// What the library remembers of a game ends with the child, so the next run can know
		// earlier changes only from the save directory. Strings are the way out: failures are
		// returned as text and show up in the parent's comparison.
		return inChild([&]() -> std::string {
			installCallbacks();
			callbackSettings().root = root;
			if (!LaurelkeepStart(false, p_saves.slash().c_str())) {
				return "start failed";
			}
			const int32_t id = LaurelkeepSetGameFromFile(p_gamefile.c_str(), "test://");
			if (id < 0) {
				return "load failed";
			}
			// The text from p_play comes before the state without a separator, so a change that
			// returned 0 reads as "0single=1! ...".
			std::string out = p_play ? p_play(id) : "";
			out += trophyState(id, all);
			// Each opened name containing ".trophies" adds the mark, so a save opened twice in one
			// run would show it twice and fail the comparison.
			for (const std::string &name : callbackLog().opened) {
				if (name.find(".trophies") != std::string::npos) {
					out += " (save read)";
				}
			}
			if (liveHandles() != 0) {
				out += " [open handles]";
			}
			return out;
		});
	}
};

TEST_F(SaveTest, ChangesSurviveARestart) {
	ScratchDir saves;
	const std::string key = freshKey("roundtrip");
	scratch.write("game.txt", gameText(key));
	EXPECT_EQ(runGame(saves, "game.txt", firstSession), "single=1! five=3 ten=10!") << "a first run asks for no save";
	// The list must match exactly, so this also shows that no temporary file stays behind after a
	// successful save.
	EXPECT_EQ(saves.list(), std::vector<std::string>{ key + ".trophies" });
	const std::string save = saves.read(key + ".trophies");
	// The header line is 17 characters and a newline, hence 18. The "end 3 " looked for next
	// counts the three trophies of the game.
	EXPECT_EQ(save.substr(0, 18), "laurelkeep-save 1\n");
	EXPECT_NE(save.find("\nend 3 "), std::string::npos);

	EXPECT_EQ(runGame(saves, "game.txt"), "single=1! five=3 ten=10! (save read)");
	// Progress may also go down: "five" falls from 3 to 1, and the following run has to find the
	// lower value.
	EXPECT_EQ(runGame(saves, "game.txt",
					  [](int32_t p_id) { return std::to_string(LaurelkeepSetTrophyStat(p_id, "five", 1)); }),
			  "0single=1! five=1 ten=10! (save read)");
	EXPECT_EQ(runGame(saves, "game.txt"), "single=1! five=1 ten=10! (save read)");

	// In this process the game was never loaded, so here too it comes from the save.
	ASSERT_TRUE(LaurelkeepStart(false, saves.slash().c_str()));
	const int32_t id = LaurelkeepSetGameFromFile("game.txt", "test://");
	EXPECT_EQ(trophyState(id, all), "single=1! five=1 ten=10!");
	// The order is fixed: the save is named after the key, which is known only once the game file
	// has been read.
	EXPECT_EQ(callbackLog().opened, (std::vector<std::string>{ "test://game.txt", saves.slash() + key + ".trophies" }));
}

// A saved unlock outlives a raised goal; saved progress is clamped to a lowered one.
TEST_F(SaveTest, SavedProgressMeetsChangedGoals) {
	ScratchDir saves;
	const std::string key = freshKey("goals");
	scratch.write("game.txt", gameText(key));
	ASSERT_EQ(runGame(saves, "game.txt", firstSession), "single=1! five=3 ten=10!");
	scratch.write("game.txt", "game " + key + "\nsingle 4\nfive 2\nten 20\n");
	// The save holds 1, 3 and 10, with "single" and "ten" unlocked. Those two stay unlocked, so
	// their progress rises to the new goals 4 and 20; the 3 of "five" is cut to its new goal 2,
	// and having reached it, "five" is unlocked too.
	EXPECT_EQ(runGame(saves, "game.txt"), "single=4! five=2! ten=20! (save read)");
}

TEST_F(SaveTest, TornTemporaryFileIsIgnoredAndReplaced) {
	ScratchDir saves;
	const std::string key = freshKey("torn");
	const std::string temp = key + ".trophies.tmp";
	scratch.write("game.txt", gameText(key));
	ASSERT_EQ(runGame(saves, "game.txt", firstSession), "single=1! five=3 ten=10!");
	// The torn text claims progress 0 for "single", so if it were ever taken for the save, the
	// state below would show it.
	saves.write(temp, "laurelkeep-save 1\ngame " + key + "\nsingle 0 0\nfi");

	EXPECT_EQ(runGame(saves, "game.txt",
					  [&](int32_t p_id) {
						  // The lambda runs after the load but before its own change, which
						  // separates the two steps: loading leaves the temporary file in place,
						  // and the next save replaces it.
						  const std::string kept = saves.exists(temp) ? "" : "loading removed the temporary; ";
						  return kept + std::to_string(LaurelkeepSetTrophyStat(p_id, "five", 4));
					  }),
			  "0single=1! five=4 ten=10! (save read)");
	EXPECT_EQ(saves.list(), std::vector<std::string>{ key + ".trophies" });
	EXPECT_EQ(runGame(saves, "game.txt"), "single=1! five=4 ten=10! (save read)");
}

TEST_F(SaveTest, DamagedSaveIsKeptAsideAndTheGameStartsOver) {
	// Each damage function gets this game's good save and the good save of another game, and
	// returns the bytes to put in the save's place. Editing "five 3" to "five 4" keeps the length
	// and a valid progress, so only the checksum can tell; the other game's save is intact in
	// itself and is wrong only by its key.
	const struct {
		const char *what;
		std::function<std::string(const std::string &save, const std::string &other)> damage;
		bool earlier_copy;
	} cases[] = {
		{ "end line cut off", [](const std::string &p_save, const std::string &) { return p_save.substr(0, p_save.rfind("end ")); }, false },
		{ "cut inside the end line", [](const std::string &p_save, const std::string &) { return p_save.substr(0, p_save.size() - 3); }, false },
		{ "last newline cut off", [](const std::string &p_save, const std::string &) { return p_save.substr(0, p_save.size() - 1); }, false },
		{ "progress edited", [](std::string p_save, const std::string &) { return p_save.replace(p_save.find("five 3"), 6, "five 4"); }, false },
		{ "other header", [](std::string p_save, const std::string &) { return p_save.replace(0, 17, "laurelkeep-save 2"); }, false },
		{ "the save of another game", [](const std::string &, const std::string &p_other) { return p_other; }, false },
		{ "empty", [](const std::string &, const std::string &) { return std::string(); }, false },
		{ "not text", [](const std::string &, const std::string &) { return std::string("\x00\xFF\xFE garbage\n", 12); }, false },
		{ "a damaged copy is there already", [](const std::string &p_save, const std::string &) { return p_save.substr(0, 30); }, true },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ScratchDir saves;
		const std::string key = freshKey("damaged");
		const std::string other = freshKey("other");
		const std::string file = key + ".trophies";
		scratch.write(key + ".txt", gameText(key));
		scratch.write(other + ".txt", gameText(other));
		ASSERT_EQ(runGame(saves, key + ".txt", firstSession), "single=1! five=3 ten=10!");
		ASSERT_EQ(runGame(saves, other + ".txt", firstSession), "single=1! five=3 ten=10!");
		const std::string damaged = c.damage(saves.read(file), saves.read(other + ".trophies"));
		saves.write(file, damaged);
		if (c.earlier_copy) {
			saves.write(file + ".damaged-1", "an earlier copy");
		}
		// The copy takes the first free number: with ".damaged-1" there already, the new one must
		// become ".damaged-2" and leave the earlier one as it was.
		const std::string copy = file + (c.earlier_copy ? ".damaged-2" : ".damaged-1");

		EXPECT_EQ(runGame(saves, key + ".txt"), "single=0 five=0 ten=0 (save read)");
		// The damaged file is moved, not copied, which is why the next run finds no save and does
		// not ask the callbacks for one.
		EXPECT_FALSE(saves.exists(file));
		EXPECT_EQ(saves.read(copy), damaged);
		if (c.earlier_copy) {
			EXPECT_EQ(saves.read(file + ".damaged-1"), "an earlier copy");
		}

		EXPECT_EQ(runGame(saves, key + ".txt", [](int32_t p_id) { return std::to_string(LaurelkeepSetTrophyStat(p_id, "five", 1)); }),
				  "0single=0 five=1 ten=0")
				<< "no save is left to read";
		EXPECT_EQ(runGame(saves, key + ".txt"), "single=0 five=1 ten=0 (save read)") << "a fresh save";
		EXPECT_EQ(saves.read(copy), damaged);
	}
}

TEST_F(SaveTest, TrophiesUnknownToTheGameAreDroppedAfterACopyIsKept) {
	ScratchDir saves;
	const std::string key = freshKey("dropped");
	const std::string file = key + ".trophies";
	scratch.write("old.txt", "game " + key + "\nsingle\nfive 5\nten 10\ngone 3\n");
	// The extra trophy has to have progress in the save, so that the drop below concerns a line
	// with something to lose.
	ASSERT_EQ(runGame(saves, "old.txt",
					  [](int32_t p_id) { return std::to_string(LaurelkeepSetTrophyStat(p_id, "gone", 2)) + firstSession(p_id); }),
			  "0single=1! five=3 ten=10!");
	const std::string original = saves.read(file);

	scratch.write("game.txt", gameText(key));
	// No change is played here, so the copy and the rewritten save checked below come from loading
	// alone.
	EXPECT_EQ(runGame(saves, "game.txt"), "single=1! five=3 ten=10! (save read)");
	EXPECT_EQ(saves.list(), (std::vector<std::string>{ file, file + ".dropped-1" }));
	EXPECT_EQ(saves.read(file + ".dropped-1"), original);
	EXPECT_EQ(saves.read(file).find("gone"), std::string::npos) << "the save was written again without it";

	// The rewritten save names only trophies the game knows, so this load has nothing to drop and
	// must not make ".dropped-2".
	EXPECT_EQ(runGame(saves, "game.txt"), "single=1! five=3 ten=10! (save read)");
	EXPECT_EQ(saves.list(), (std::vector<std::string>{ file, file + ".dropped-1" })) << "no second copy";
}

TEST_F(SaveTest, UnwritableDirectoryKeepsChangesInMemoryUntilASaveWorks) {
	ScratchDir saves;
	const std::string key = freshKey("readonly");
	const std::string file = key + ".trophies";
	scratch.write("game.txt", gameText(key));
	ASSERT_EQ(runGame(saves, "game.txt", [](int32_t p_id) { return std::to_string(LaurelkeepSetTrophy(p_id, "single")); }),
			  "0single=1! five=0 ten=0");
	const std::string before = saves.read(file);

	ASSERT_EQ(::chmod(saves.path().c_str(), 0555), 0);
	{
		WithoutDacOverride unprivileged;
		// A probe shows whether the directory really refuses new files without the override. If
		// the file can be made, the -4 results expected below cannot occur, so the test is
		// skipped.
		const int probe = ::open(saves.file("probe").c_str(), O_WRONLY | O_CREAT, 0644);
		if (probe >= 0) {
			::close(probe);
			GTEST_SKIP() << "this process may write into a read-only directory";
		}
	}
	// The owner may make the directory writable again without any privilege.
	const auto play = [&](int32_t p_id) {
		std::string codes;
		{
			WithoutDacOverride unprivileged;
			codes += std::to_string(LaurelkeepSetTrophyStat(p_id, "five", 3));
			codes += std::to_string(LaurelkeepSetTrophy(p_id, "ten"));
			// Changes nothing, but the unsaved changes are tried again.
			codes += std::to_string(LaurelkeepSetTrophyStat(p_id, "five", 3)) + " ";
		}
		// The state is read while nothing could be saved, so it shows that a change answered with
		// -4 still holds in memory.
		codes += trophyState(p_id, all) + " ";
		codes += saves.list() == std::vector<std::string>{ file } ? "" : "files other than the save; ";
		codes += saves.read(file) == before ? "" : "the save changed; ";
		::chmod(saves.path().c_str(), 0755);
		// The value is the one already set, yet the call tries the pending save again; now that
		// the directory is writable, it returns 0 and stores the earlier changes to "five" and
		// "ten" as well.
		return codes + std::to_string(LaurelkeepSetTrophyStat(p_id, "five", 3)) + " ";
	};
	// The three -4 are the failed saves, the first state is the one in memory, and the 0 is the
	// save that worked. Complaints about changed files would stand before that 0.
	EXPECT_EQ(runGame(saves, "game.txt", play), "-4-4-4 single=1! five=3 ten=10! 0 single=1! five=3 ten=10! (save read)");
	EXPECT_EQ(runGame(saves, "game.txt"), "single=1! five=3 ten=10! (save read)");
}

} // namespace
} // namespace lktest
