// Server start: the per-run folder, the search for the tool and its copy, the tokens.

#include "ipc_fixture.hpp"

#include <core/uuid.hpp>
#include <ipc/run_folder.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sys/stat.h>

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// Keeps only the permission, set-id and sticky bits, so a plain 0700 compares without the
// file-type bits. lstat reads a link itself and not its target, and a failed call counts as a test
// failure.
mode_t mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Creates any missing parent folders, then writes one line so the path exists as a regular file.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
}

TEST(RunFolder, CreatedPrivateAndUsedOnlyWhenPrivate) {
    TempDir tmp;
    const fs::path fresh = tmp.path() / "a" / "quorvane-1";
    // The first call creates the folder and its missing parent "a". The second call on the same
    // path must succeed, because the folder is already 0700 and owned by this user.
    ASSERT_TRUE(make_private_run_dir(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
    EXPECT_TRUE(make_private_run_dir(fresh)) << "our own private folder is used again";

    // Each of the four paths below fails a different condition: a world-writable folder, a
    // group-writable folder, a symlink, and a regular file.
    const fs::path open = tmp.path() / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    const fs::path group = tmp.path() / "group";
    fs::create_directory(group);
    ::chmod(group.c_str(), 0770);
    const fs::path link = tmp.path() / "link";
    // The link's target is the private folder just made, so the refusal must come from the link
    // itself.
    fs::create_directory_symlink(fresh, link);
    const fs::path file = tmp.path() / "file";
    touch(file);
    for (const auto& p : {open, group, link, file}) {
        SCOPED_TRACE(p.string());
        auto s = make_private_run_dir(p);
        ASSERT_FALSE(s);
        // Every refused case gives the same text: the path, then one fixed message.
        EXPECT_EQ(s.error(), p.string() + ": not a private folder of this user");
    }
}

// Only an absolute TMPDIR is taken as is. A relative value and an unset variable both fall back to
// /tmp.
TEST(RunFolder, TemporaryFolderIsAnAbsoluteTmpdirElseTmp) {
    {
        ScopedEnv t("TMPDIR", "/var/tmp/x");
        EXPECT_EQ(system_temp_dir(), fs::path("/var/tmp/x"));
    }
    {
        ScopedEnv t("TMPDIR", "relative");
        EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
    }
    {
        ScopedEnv t("TMPDIR", std::nullopt);
        EXPECT_EQ(system_temp_dir(), fs::path("/tmp"));
    }
}

TEST(ToolSearch, CandidatesInOrder) {
    TempDir tmp;
    const fs::path root = tmp.path();
    // The program's own name is capitalised while the tool searched for is lowercase, so beside
    // and program are different files in one folder.
    const fs::path program = root / "x" / "target" / "release" / "Quorvane";
    touch(program);
    const fs::path beside = program.parent_path() / "quorvane";
    // root is an ancestor of x/target/release, so cli/target/release under it is reached by
    // walking up from the program's folder.
    const fs::path ancestor = root / "cli" / "target" / "release" / "quorvane";
    touch(ancestor);

    // QUORVANE_CLI_SRC wins when it exists, a folder included.
    auto c = find_cli_candidate(root.string(), program);
    // The first argument stands for the QUORVANE_CLI_SRC value and the second for the program's
    // path. The override path is returned unchanged, not searched inside.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path, root);
    EXPECT_FALSE(c->from_ancestor_search);
    // Not existing: the search goes on, here up to the ancestor's cli/target/release.
    c = find_cli_candidate((root / "missing").string(), program);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path, ancestor);
    EXPECT_TRUE(c->from_ancestor_search);
    // Beside the program comes before the ancestors.
    touch(beside);
    // With no override, the lowercase sibling touched just above is found before any ancestor is
    // looked at.
    c = find_cli_candidate(std::nullopt, program);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path, beside);
    EXPECT_FALSE(c->from_ancestor_search);
    // No program path: only QUORVANE_CLI_SRC is tried.
    EXPECT_FALSE(find_cli_candidate(std::nullopt, std::nullopt));
    // A program folder whose name is not UTF-8 looks in cli/target/debug.
    const fs::path odd = root / "y" / "\xff\xfe" / "Quorvane";
    touch(odd);
    // Only a debug build exists under y, the odd folder's parent.
    const fs::path debug = root / "y" / "cli" / "target" / "debug" / "quorvane";
    touch(debug);
    c = find_cli_candidate(std::nullopt, odd);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path, debug);
}

TEST(ToolSearch, AncestorFindsAreCopiedOnlyFromPrivatePlaces) {
    TempDir tmp;
    const fs::path file = tmp.path() / "cli" / "target" / "debug" / "quorvane";
    touch(file);
    // Every folder from the tool's parent up to, but not including, the temp root gets 0755, so
    // only the later changes decide each result.
    for (auto p = file.parent_path(); p != tmp.path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ::chmod(file.c_str(), 0755);
    EXPECT_TRUE(is_trusted_place(file, tmp.path()));
    ::chmod((tmp.path() / "cli" / "target").c_str(), 0777);
    // With cli/target world-writable, one folder between the file and the given root is enough to
    // refuse the place.
    EXPECT_FALSE(is_trusted_place(file, tmp.path()));
    ::chmod((tmp.path() / "cli" / "target").c_str(), 0755);
    ::chmod(file.c_str(), 0775);
    // All folders are back at 0755, but the group-writable file itself is refused.
    EXPECT_FALSE(is_trusted_place(file, tmp.path()));
}

TEST(ToolSearch, AFolderAsSourceIsTakenAndItsCopyFails) {
    // run is the folder the tool would be copied into.
    TempDir tmp, run;
    // The test program's folder holds a usable tool, which must not be tried.
    ScopedEnv src("QUORVANE_CLI_SRC", tmp.path().string());
    // The source is a folder, so the copy fails and must leave no file named quorvane behind.
    EXPECT_FALSE(copy_cli_into(run.path()));
    EXPECT_FALSE(fs::exists(run.path() / "quorvane"));
}

// A restart under the same id once handed the new shell the old token, so whatever the old
// shell left running could act for the new one.
TEST(Tokens, EverySpawnOfAnIdGetsANewOne) {
    TempDir tmp;
    IpcServer server("s", tmp.path(), std::nullopt);
    // bridge_env is called twice with the same id, and each call must draw a fresh token.
    const std::string a = server.bridge_env("t1").token;
    const std::string b = server.bridge_env("t1").token;
    EXPECT_NE(a, b);
    for (const std::string& t : {a, b}) {
        // 36 characters with '4' at index 14, in lowercase hex and hyphens, is the text layout of
        // a version 4 UUID.
        ASSERT_EQ(t.size(), 36u);
        EXPECT_EQ(t[14], '4');
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef-"), std::string::npos) << t;
    }
}

// Starts of the server in a temporary folder of their own, with the built tool to copy.
struct ServerStarts {
    TempDir tmp;
    // Members initialise in declaration order, so tmp exists before TMPDIR takes its path. Run
    // folders and the sweep of ended runs then stay inside tmp.
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    // The tool in the build's binary folder is the copy source for every start.
    ScopedEnv src{"QUORVANE_CLI_SRC", std::string(QV_BINARY_DIR) + "/quorvane"};
    std::shared_ptr<PtyState> pty = std::make_shared<PtyState>();
    std::shared_ptr<NotesInner> notes = NotesInner::load(tmp.path() / "notes");
    std::shared_ptr<ConnectionsState> connections = std::make_shared<ConnectionsState>();

    // Every start shares the same pty, notes and connection objects; only the callbacks may
    // differ.
    Result<std::shared_ptr<IpcServer>> start(std::optional<IpcCallbacks> callbacks = std::nullopt) {
        return start_ipc_server(pty, notes, connections, std::move(callbacks));
    }
};

TEST(ServerStart, TwoStartsShareNothingAndCopyTheTool) {
    ServerStarts starts;
    const fs::path& tmp_path = starts.tmp.path();
    ::testing::internal::CaptureStdout();
    // Stdout is captured so that the listening lines of both starts can be compared whole.
    auto one = starts.start();
    auto two = starts.start(RecordingCallbacks().callbacks());
    std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(printed, "[Quorvane IPC] listening on " + (*one)->pipe_name() +
                           "\n[Quorvane IPC] listening on " + (*two)->pipe_name() + "\n");
    for (const auto& s : {*one, *two}) {
        const std::string& name = s->pipe_name();
        // A name is "quorvane-", eight id characters and ".sock", 22 characters in all. substr(9,
        // 8) takes the id after the 9-character prefix.
        ASSERT_EQ(name.size(), std::string("quorvane-12345678.sock").size());
        const std::string id = name.substr(9, 8);
        EXPECT_EQ(name, "quorvane-" + id + ".sock");
        // The run folder carries the same id and sits directly in TMPDIR.
        EXPECT_EQ(s->run_dir(), tmp_path / ("quorvane-" + id));
        EXPECT_EQ(mode_of(s->run_dir()), 0700u);
        ASSERT_TRUE(s->cli_path());
        EXPECT_EQ(*s->cli_path(), s->run_dir() / "quorvane");
        // The copied tool must be executable by this user.
        EXPECT_EQ(::access(s->cli_path()->c_str(), X_OK), 0);
        auto env = s->bridge_env("t1");
        EXPECT_EQ(env.socket_name, name);
        EXPECT_EQ(env.token.size(), 36u);
        EXPECT_EQ(env.run_dir, s->run_dir());
        EXPECT_EQ(env.cli_path, s->cli_path());
    }
    EXPECT_NE((*one)->pipe_name(), (*two)->pipe_name());
}

// A run's name no run of this machine uses: its socket has no listener.
std::string ended_run_name() {
    // The first eight characters of a fresh version 4 UUID are lowercase hex, the same shape as a
    // run id.
    return "quorvane-" + new_uuid_v4().substr(0, 8);
}

TEST(RunFolder, RemovedWithWhatItHoldsButNothingALinkLeadsTo) {
    TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    touch(outside / "keep");
    const fs::path run = tmp.path() / ended_run_name();
    touch(run / "quorvane");
    touch(run / "deep" / "er" / "file");
    // Both links lead outside the run, so removal must delete the links without following them.
    fs::create_directory_symlink(outside, run / "to-a-folder");
    fs::create_symlink(outside / "keep", run / "to-a-file");
    remove_run_dir(run);
    // symlink_status looks at the run path itself, so a dangling link left there would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

// A run that is busy answering has a full queue of connections: it still listens, and its
// folder with the tool its terminals run is kept. One nobody listens for is removed.
TEST(RunFolder, ARunWhoseQueueIsFullIsLiveAndKept) {
    TempDir tmp;
    const std::string busy_name = ended_run_name();
    const fs::path busy = tmp.path() / busy_name;
    const fs::path ended = tmp.path() / ended_run_name();
    touch(busy / "quorvane");
    touch(ended / "quorvane");
    // An abstract socket bound under the busy run's socket name makes that run look like one with
    // a listener.
    auto addr = wire::abstract_address(run_socket_name(busy_name));
    ASSERT_TRUE(addr);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len), 0);
    // A backlog of 0 lets very few connections queue, so the loop below fills it quickly.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Connections nobody accepts, until the queue takes no more.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        // A non-blocking connect to a full queue fails at once with EAGAIN instead of waiting.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr->addr), addr->len);
        // The socket whose connect failed is kept too, so that every descriptor is closed at the
        // end.
        queued.push_back(fd);
        if (r != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
    }
    // Reaching 64 connections without EAGAIN means the full-queue case was never exercised.
    ASSERT_LT(queued.size(), 64u) << "the queue never filled";

    // Connecting to the busy run fails with EAGAIN rather than a refusal, and that must count as
    // live.
    remove_ended_run_dirs(tmp.path());
    EXPECT_TRUE(fs::exists(busy / "quorvane"));
    EXPECT_FALSE(fs::exists(ended));
    for (int fd : queued)
        ::close(fd);
    ::close(listener);
}

TEST(ServerStart, RemovesTheFoldersOfEndedRunsAndNothingElse) {
    ServerStarts starts;
    const TempDir& tmp = starts.tmp;
    ::testing::internal::CaptureStdout();
    // Captured output after this point is thrown away; capturing only keeps the listening lines
    // out of the test log.
    auto live = starts.start();
    ASSERT_TRUE(live) << live.error();

    const fs::path outside = tmp.path() / "outside";
    touch(outside / "keep");
    const fs::path ended = tmp.path() / ended_run_name();
    touch(ended / "quorvane");
    touch(ended / "sub" / "file");
    fs::create_directory_symlink(outside, ended / "link");
    // Names and kinds that are not a run's folder, beside it.
    const std::string id = ended_run_name().substr(9);
    // substr(9) leaves the eight-character id. Each kept name breaks one rule: nine id characters,
    // seven, an uppercase Q, or a ".sock" suffix.
    std::vector<fs::path> kept = {
        tmp.path() / ("quorvane-" + id + "0"), tmp.path() / ("quorvane-" + id.substr(1)),
        tmp.path() / ("Quorvane-" + id), tmp.path() / ("quorvane-" + id + ".sock")};
    std::string upper = id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // This name is added only when the id holds a letter; for an all-digit id it would equal the
    // lowercase form.
    if (upper != id) kept.push_back(tmp.path() / ("quorvane-" + upper));
    for (const auto& k : kept)
        touch(k / "quorvane");
    // A symlink and a regular file also carry valid run names, and the sweep must leave both.
    const fs::path link = tmp.path() / ended_run_name();
    fs::create_directory_symlink(outside, link);
    const fs::path file = tmp.path() / ended_run_name();
    touch(file);
    // Another user's, when the test may hand one out.
    std::optional<fs::path> foreign;
    // Only root may hand a path to another owner; 65534 is used as both the user and group id.
    if (::geteuid() == 0) {
        foreign = tmp.path() / ended_run_name();
        touch(*foreign / "quorvane");
        ASSERT_EQ(::chown(foreign->c_str(), 65534, 65534), 0);
    }

    // This second start is the one that sweeps ended runs, while the first start is still
    // listening.
    auto next = starts.start();
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(next) << next.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(ended)));
    EXPECT_TRUE(fs::exists((*live)->run_dir() / "quorvane"))
        << "a live run's folder is never touched";
    EXPECT_TRUE(fs::exists((*next)->run_dir() / "quorvane"));
    EXPECT_TRUE(fs::exists(outside / "keep"));
    for (const auto& k : kept)
        EXPECT_TRUE(fs::exists(k / "quorvane")) << k;
    // is_symlink checks the link itself, so this holds even though its target also exists.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_regular_file(file));
    if (foreign) {
        EXPECT_TRUE(fs::exists(*foreign / "quorvane"));
    }
}

} // namespace
} // namespace qv::test
