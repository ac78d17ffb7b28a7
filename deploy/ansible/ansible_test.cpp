// The shipped playbook in a real Ansible, over SSH to three hosts (an sshd of
// the test's own on each of 127.0.0.2-4) and against a `quintora serve`
// started here: every host's result is on the service, verified, and in the
// report, and a host that cannot be reached (nothing listens, or a listener
// never answers) is reported, not skipped.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/process.h"
#include "result/json.h"
#include "testing/daemon.h"
#include "testing/scratch.h"
#include "testing/service/processes.h"

namespace quintora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Absolute paths, because the tests look for these programs with fs::exists before they decide to
// skip.
const std::string kPlaybookProgram = "/usr/bin/ansible-playbook";
const std::string kPlaybook = QUINTORA_DEPLOY_DIR "/ansible/quintora.yml";
const std::string kSshd = "/usr/sbin/sshd";
const std::string kUnshare = "/usr/bin/unshare";

// Puts one time limit of 100 seconds on each command. A failing command is not reported here:
// callers check exitStatus themselves, since the fleet test expects the playbook to fail.
platform::ProcessResult run(const std::vector<std::string>& argv,
                            std::vector<std::string> env = {}) {
    platform::ProcessOptions options;
    options.extraEnv = std::move(env);
    options.timeLimit = 100s;
    return platform::runProcess(argv, options);
}

// Ansible reads no configuration, home or temporary directory of the machine's.
std::vector<std::string> ansibleEnvironment(const testkit::ScratchDir& dir) {
    // ANSIBLE_CONFIG takes precedence over the other places Ansible searches for a configuration,
    // so callers write ansible.cfg before they start a command. HOME is the folder that sshdOn
    // also sets for the remote side, and the UTF-8 locale is one Ansible insists on.
    return {"ANSIBLE_CONFIG=" + dir / "ansible.cfg", "ANSIBLE_HOME=" + dir / "ansible-home",
            "HOME=" + dir.subdir("home"), "LC_ALL=C.UTF-8", "ANSIBLE_NOCOLOR=1"};
}

// The login name for the inventory. An sshd without root rights can only log in the user it runs
// as, so the name comes from the effective user id; an id without a passwd entry falls back to
// root.
std::string userName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

TEST(AnsiblePlaybook, PassesAnsibleLint) {
    const std::string lint = "/usr/bin/ansible-lint";
    if (!fs::exists(lint)) GTEST_SKIP() << "ansible-lint is not installed (Debian: ansible-lint)";
    testkit::ScratchDir dir("ansible-lint");
    testkit::writeFile(dir / "ansible.cfg", "[defaults]\n");
    std::vector<std::string> env = ansibleEnvironment(dir);
    env.push_back("XDG_CACHE_HOME=" + dir.subdir("cache"));
    platform::ProcessResult linted = run({lint, "--offline", "--nocolor", "-p", kPlaybook}, env);
    EXPECT_EQ(linted.exitStatus, 0) << linted.out << linted.err;
}

TEST(AnsiblePlaybook, PassesTheSyntaxCheck) {
    if (!fs::exists(kPlaybookProgram)) GTEST_SKIP() << "Ansible is not installed (Debian: ansible)";
    testkit::ScratchDir dir("ansible-syntax");
    testkit::writeFile(dir / "ansible.cfg", "[defaults]\n");
    // The trailing comma makes Ansible read "localhost," as a list of hosts and not as the name of
    // an inventory file. The syntax check parses the playbook without running its tasks.
    platform::ProcessResult check =
        run({kPlaybookProgram, "--syntax-check", "-i", "localhost,", kPlaybook},
            ansibleEnvironment(dir));
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
}

// The key file as each way of installing keeps it: the package's for root and
// the quintora group, whose members run quintora; a tarball's prefix, which
// one user owns, for that user alone. The role's own variables, read by Ansible.
TEST(AnsibleRole, KeepsThePlacedKeyFileAsItsWayOfInstallingDoes) {
    if (!fs::exists(kPlaybookProgram)) GTEST_SKIP() << "Ansible is not installed (Debian: ansible)";
    struct Case {
        const char* package;
        const char* tarball;
        const char* kept;  // mode and group
    };
    const Case cases[] = {
        {"quintora_4.0_amd64.deb", "", "0640 quintora"},
        {"", "quintora-4.0-Linux.tar.gz", "0600 "},
        {"", "", "0600 "},
    };
    const std::string role = QUINTORA_DEPLOY_DIR "/ansible/roles/quintora";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.package) + c.tarball);
        testkit::ScratchDir dir("ansible-keys");
        testkit::writeFile(dir / "ansible.cfg", "[defaults]\n");
        testkit::writeFile(dir / "play.yml",
                           "- hosts: localhost\n  connection: local\n  gather_facts: false\n"
                           "  vars_files: [" +
                               role + "/defaults/main.yml, " + role +
                               "/vars/main.yml]\n  tasks:\n    - ansible.builtin.copy:\n"
                               "        content: \"{{ quintora_keys_mode }} {{ "
                               "quintora_keys_group }}\"\n        dest: " +
                               dir / "kept" + "\n        mode: \"0644\"\n");
        json vars = {{"quintora_package", c.package}, {"quintora_tarball", c.tarball}};
        platform::ProcessResult played =
            run({kPlaybookProgram, "-i", "localhost,", "-e", vars.dump(), dir / "play.yml"},
                ansibleEnvironment(dir));
        ASSERT_EQ(played.exitStatus, 0) << played.out << played.err;
        EXPECT_EQ(testkit::contentOf(dir / "kept"), c.kept);
    }
}

// An sshd on 127.0.0.N that lets the test's key in as the test's user, over a
// /run of its own (it insists on /run/sshd).
testkit::Started sshdOn(const testkit::ScratchDir& dir, const std::string& address) {
    // The address is part of the configuration's and the log's name because three servers share
    // one folder.
    const std::string config = dir / ("sshd-" + address + ".conf");
    // The configuration holds the port, so it is written only when startOnFreePort supplies one.
    auto argvFor = [=, &dir](int port) {
        // A public key file already has the format of an authorized_keys file, so client_key.pub
        // serves as one unchanged. StrictModes is off because sshd would otherwise refuse a key
        // whose parent folders are writable by others, as temporary folders can be.
        testkit::writeFile(config, "ListenAddress " + address + ":" + std::to_string(port) +
                                       "\nHostKey " + dir / "host_key" + "\nAuthorizedKeysFile " +
                                       dir / "client_key.pub" +
                                       "\nPidFile none\nPasswordAuthentication no\n"
                                       "KbdInteractiveAuthentication no\nUsePAM no\n"
                                       "StrictModes no\nPermitTTY no\nPrintLastLog no\n"
                                       "UseDNS no\nSubsystem sftp /usr/lib/openssh/sftp-server\n"
                                       // The user's shell reads no start-up file of the machine's.
                                       "SetEnv HOME=" +
                                       dir / "home" + "\n");
        // The shell receives the configuration's path as $0, so the path is never parsed as script
        // text. exec puts sshd in the shell's place, and -D keeps it in the foreground, so the
        // started process is the server itself; -e sends its messages to standard error.
        return testkit::withPrivateRun(
            {"/bin/sh", "-c", "mkdir -m 0755 /run/sshd && exec " + kSshd + " -D -e -f \"$0\"",
             config});
    };
    return testkit::startOnFreePort(
        argvFor, dir / ("sshd-" + address + ".log"),
        [&](int port) { return testkit::acceptsConnections(address, port); }, 30s, address);
}

class AnsibleFleet : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& tool : {kPlaybookProgram, kSshd, kUnshare}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        // One host key serves all the servers and one client key opens them. ssh-keygen also
        // writes the .pub files that sshdOn and writeInventory use.
        for (const char* key : {"host_key", "client_key"}) {
            platform::ProcessResult made = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N",
                                                "", "-C", "", "-f", dir_ / key});
            ASSERT_EQ(made.exitStatus, 0) << made.err;
        }
        // A failed assertion in makeTarball leaves only that function. As the last step of SetUp
        // it has nothing after it to run on, and GoogleTest then leaves out the test body.
        makeTarball();
    }

    // The CPack tarball as it is built, beside the test's files: it holds no
    // key file, so only the one the playbook places makes results the service
    // accepts.
    void makeTarball() {
        const std::string out = dir_.subdir("package");
        platform::ProcessResult made = run({QUINTORA_CPACK, "-G", "TGZ", "--config",
                                            QUINTORA_BUILD_DIR "/CPackConfig.cmake", "-B", out});
        ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
        for (const std::string& e : testkit::entries(out)) {
            if (e.ends_with(".tar.gz")) tarball_ = e;
        }
        ASSERT_FALSE(tarball_.empty()) << made.out;
        fs::copy_file(out + "/" + tarball_, dir_ / tarball_);
    }

    void writeInventory(const std::vector<std::pair<std::string, int>>& hosts,
                        const std::string& serviceUrl) {
        const std::string hostKey = testkit::contentOf(dir_ / "host_key.pub");
        std::string knownHosts, inventory = "[quintora]\n";
        for (const auto& [address, port] : hosts) {
            const std::string name = "host-" + address.substr(address.rfind('.') + 1);
            knownHosts += "[" + address + "]:" + std::to_string(port) + " " + hostKey;
            inventory += name + " ansible_host=" + address +
                         " ansible_port=" + std::to_string(port) +
                         " quintora_prefix=" + dir_.subdir(name) +
                         "/prefix quintora_tmpdir=" + dir_.subdir(name + "/tmp") + "\n";
        }
        testkit::writeFile(dir_ / "known_hosts", knownHosts);
        testkit::writeFile(dir_ / "inventory",
                           inventory + "[quintora:vars]\nansible_user=" + userName() +
                               "\nansible_ssh_private_key_file=" + dir_ / "client_key" + "\n");
        // Connections end with their task (no ControlPersist), so that no
        // client or session outlives the run.
        testkit::writeFile(dir_ / "ansible.cfg",
                           "[defaults]\nretry_files_enabled = false\ninterpreter_python = "
                           "/usr/bin/python3\nlocal_tmp = " +
                               dir_ / "local-tmp" + "\nremote_tmp = " + dir_ / "remote-tmp" +
                               "\n[ssh_connection]\npipelining = true\nssh_args = -F /dev/null "
                               "-o ControlMaster=no -o IdentitiesOnly=yes "
                               "-o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
                               dir_ / "known_hosts" + "\n");
        // The build's key file, encrypted as an operator keeps it. Paths as
        // an operator gives them: relative to where the playbook is started.
        json vars = {
            {"quintora_submit", serviceUrl},
            {"quintora_tarball", tarball_},
            {"quintora_only", "mem"},
            {"quintora_runs", 1},
            // No settle wait: on a shared machine a busy run would be re-taken.
            {"quintora_run_options", {"--settle", "0"}},
            {"quintora_keys_file", "keys.vault"},
            {"quintora_run_environment", {{"OCL_ICD_VENDORS", dir_.subdir("no-vendors")}}}};
        testkit::writeFile(dir_ / "vars.json", vars.dump());
        testkit::writeFile(dir_ / "vault-password", "correct horse battery staple\n");
        fs::copy_file(QUINTORA_TEST_KEYS, dir_ / "keys.vault");
        platform::ProcessResult vault =
            run({"/usr/bin/ansible-vault", "encrypt", "--vault-password-file",
                 dir_ / "vault-password", dir_ / "keys.vault"},
                ansibleEnvironment(dir_));
        ASSERT_EQ(vault.exitStatus, 0) << vault.out << vault.err;
        ASSERT_NE(testkit::contentOf(dir_ / "keys.vault"), testkit::contentOf(QUINTORA_TEST_KEYS));
    }

    // The playbook started in the test's folder, as an operator starts it in theirs.
    platform::ProcessResult playbook(std::vector<std::string> options = {}) {
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "cd \"$0\" && exec \"$@\"",
                                         dir_.path(),
                                         kPlaybookProgram,
                                         "-i",
                                         "inventory",
                                         "-e",
                                         "@vars.json",
                                         "--vault-password-file",
                                         "vault-password"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(kPlaybook);
        return run(argv, ansibleEnvironment(dir_));
    }

    testkit::ScratchDir dir_{"ansible"};
    std::string tarball_;  // its name, in dir_
};

// The tasks that changed something on some host, from ansible-playbook's output.
std::set<std::string> changedTasks(const std::string& out) {
    std::set<std::string> changed;
    std::istringstream lines(out);
    std::string task;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("TASK [")) task = line.substr(6, line.find("] ") - 6);
        if (line.starts_with("changed: [")) changed.insert(task);
    }
    return changed;
}

// What changes whenever the playbook runs: a new result, and the report of its URL.
const std::string kRunTask = "quintora : Run the measurements and submit the result";
const std::string kReportTask = "Write the report";
// What --check changes on a host that has no quintora yet.
const std::string kPrefixTask = "quintora : Make the prefix";

TEST_F(AnsibleFleet, RunsEveryHostAndReportsItsVerifiedResultOrItsFailure) {
    service::testsupport::ServeProcess service(
        {"--db", "sqlite:" + dir_ / "results.db", "--keys", QUINTORA_TEST_KEYS}, dir_.path());
    std::vector<testkit::Started> sshds;
    std::vector<std::pair<std::string, int>> hosts;
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        sshds.push_back(sshdOn(dir_, address));
        hosts.emplace_back(address, sshds.back().port);
    }
    // Nothing listens there: a host that is down.
    hosts.emplace_back("127.0.0.5", testkit::freePort("127.0.0.5"));
    // A host that takes the connection and never answers.
    testkit::SilentListener silent("127.0.0.6");
    hosts.emplace_back("127.0.0.6", silent.port());
    writeInventory(hosts, service.url());

    // --check on a host quintora has never been on: nothing fails and nothing
    // is made, and the new prefix is what it would change.
    platform::ProcessResult fresh = playbook({"--check", "--limit", "host-2"});
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.out << fresh.err;
    EXPECT_EQ(changedTasks(fresh.out), (std::set<std::string>{kPrefixTask, kReportTask}))
        << fresh.out;
    EXPECT_NE(fresh.out.find("host-2: not run (--check)"), std::string::npos) << fresh.out;
    EXPECT_FALSE(fs::exists(dir_ / "host-2/prefix"));

    // The silent host is given the role's connection time, not ssh's usual
    // wait: ssh is told so (how long that takes is the machine's).
    platform::ProcessResult waited =
        playbook({"--limit", "host-6", "-vvv", "-e", "quintora_connect_timeout=2"});
    EXPECT_NE(waited.out.find("-o ConnectTimeout=2 "), std::string::npos) << waited.out;

    platform::ProcessResult played = playbook();
    // Two hosts failed, so the playbook does; the others ran all the same.
    EXPECT_EQ(played.exitStatus, 2) << played.out << played.err;
    // The report is where the playbook was started.
    json report = json::parse(testkit::contentOf(dir_ / "quintora-report.json"));
    ASSERT_EQ(report["hosts"].size(), 5u) << report;
    // A host that is down and one that never answers are each tried once.
    for (const char* name : {"host-5", "host-6"}) {
        std::size_t tries = 0;
        const std::string said = std::string("[") + name + "]: UNREACHABLE";
        for (std::size_t at = 0; (at = played.out.find(said, at)) != std::string::npos; ++at) {
            ++tries;
        }
        EXPECT_EQ(tries, 1u) << name << "\n" << played.out;
    }

    httplib::Client c(service.url());
    std::set<std::string> results;
    for (const json& host : report["hosts"]) {
        const std::string name = host["host"];
        if (name == "host-5" || name == "host-6") {
            // In plain words, on one line, as a person reads the report.
            EXPECT_TRUE(host["result"].is_null()) << host;
            const std::string error = host["error"];
            EXPECT_TRUE(error.starts_with("unreachable: ")) << host;
            EXPECT_EQ(error.find_first_of("\r\n"), std::string::npos) << host;
            continue;
        }
        ASSERT_TRUE(host["result"].is_string()) << host << played.out;
        const std::string url = host["result"];
        ASSERT_TRUE(url.starts_with(service.url() + "/results/")) << url;
        results.insert(url);
        auto stored = c.Get("/api/v1" + url.substr(service.url().size()));
        ASSERT_TRUE(stored && stored->status == 200) << url;
        result::Document doc = result::fromJson(json::parse(stored->body));
        const result::Measurement* mem = doc.measurement("mem");
        ASSERT_NE(mem, nullptr) << stored->body;
        ASSERT_EQ(mem->runs.size(), 1u);
        EXPECT_TRUE(mem->runs[0].verified) << stored->body;
    }
    EXPECT_EQ(results.size(), 3u);

    // Again: nothing changes on a host but the benchmark run itself, and the
    // placed key file stays (the tarball holds none to unpack over it).
    platform::ProcessResult again = playbook();
    EXPECT_EQ(again.exitStatus, 2) << again.out << again.err;
    EXPECT_EQ(changedTasks(again.out), (std::set<std::string>{kRunTask, kReportTask})) << again.out;
    for (const char* name : {"host-2", "host-3", "host-4"}) {
        // Only the installed tree is left, with the key file from the variable.
        const std::string prefix = dir_ / (std::string(name) + "/prefix");
        EXPECT_EQ(testkit::entries(prefix),
                  (std::vector<std::string>{"bin", "etc", "lib", "libexec", "share"}));
        EXPECT_EQ(testkit::entries(dir_ / (std::string(name) + "/tmp")),
                  std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::stat((prefix + "/etc/quintora/keys.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testkit::contentOf(prefix + "/etc/quintora/keys.txt"),
                  testkit::contentOf(QUINTORA_TEST_KEYS));
    }

    // --check measures and changes nothing, and says so.
    platform::ProcessResult checked = playbook({"--check", "--limit", "host-2"});
    EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
    EXPECT_EQ(changedTasks(checked.out), std::set<std::string>{kReportTask}) << checked.out;
    EXPECT_NE(checked.out.find("host-2: not run (--check)"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace quintora
