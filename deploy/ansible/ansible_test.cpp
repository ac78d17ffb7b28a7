// The shipped playbook in a real Ansible, over SSH to three hosts (an sshd of
// the test's own on each of 127.0.0.2-4) and against a `quintora serve`
// started here: every host's result is on the service, verified, and in the
// report, and a host that cannot be reached is reported, not skipped.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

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

const std::string kPlaybookProgram = "/usr/bin/ansible-playbook";
const std::string kPlaybook = QUINTORA_DEPLOY_DIR "/ansible/quintora.yml";
const std::string kSshd = "/usr/sbin/sshd";
const std::string kUnshare = "/usr/bin/unshare";

platform::ProcessResult run(const std::vector<std::string>& argv,
                            std::vector<std::string> env = {}) {
    platform::ProcessOptions options;
    options.extraEnv = std::move(env);
    options.timeLimit = 100s;
    return platform::runProcess(argv, options);
}

// Ansible reads no configuration, home or temporary directory of the machine's.
std::vector<std::string> ansibleEnvironment(const testkit::ScratchDir& dir) {
    return {"ANSIBLE_CONFIG=" + dir / "ansible.cfg", "ANSIBLE_HOME=" + dir / "ansible-home",
            "HOME=" + dir.subdir("home"), "LC_ALL=C.UTF-8", "ANSIBLE_NOCOLOR=1"};
}

std::string userName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

TEST(AnsiblePlaybook, PassesTheSyntaxCheck) {
    if (!fs::exists(kPlaybookProgram)) GTEST_SKIP() << "Ansible is not installed (Debian: ansible)";
    testkit::ScratchDir dir("ansible-syntax");
    testkit::writeFile(dir / "ansible.cfg", "[defaults]\n");
    platform::ProcessResult check =
        run({kPlaybookProgram, "--syntax-check", "-i", "localhost,", kPlaybook},
            ansibleEnvironment(dir));
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
}

// An sshd on 127.0.0.N that lets the test's key in as the test's user, over a
// /run of its own (it insists on /run/sshd).
testkit::Started sshdOn(const testkit::ScratchDir& dir, const std::string& address) {
    const std::string config = dir / ("sshd-" + address + ".conf");
    auto argvFor = [=, &dir](int port) {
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
        for (const char* key : {"host_key", "client_key"}) {
            platform::ProcessResult made = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N",
                                                "", "-C", "", "-f", dir_ / key});
            ASSERT_EQ(made.exitStatus, 0) << made.err;
        }
        makeTarball();
    }

    // The CPack tarball, but with a key file that is not the service's: only
    // the one the playbook places makes results the service accepts.
    void makeTarball() {
        const std::string out = dir_.subdir("package"), tree = dir_.subdir("tree");
        platform::ProcessResult made = run({QUINTORA_CPACK, "-G", "TGZ", "--config",
                                            QUINTORA_BUILD_DIR "/CPackConfig.cmake", "-B", out});
        ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
        std::string name;
        for (const std::string& e : testkit::entries(out)) {
            if (e.ends_with(".tar.gz")) name = e;
        }
        ASSERT_FALSE(name.empty()) << made.out;
        platform::ProcessResult unpacked = run({"/bin/tar", "-xzf", out + "/" + name, "-C", tree});
        ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.err;
        const std::string top = name.substr(0, name.size() - 7);
        testkit::writeFile(tree + "/" + top + "/opt/quintora/etc/quintora/keys.txt",
                           "# not the service's keys\n");
        tarball_ = dir_ / name;
        platform::ProcessResult packed = run({"/bin/tar", "-czf", tarball_, "-C", tree, top});
        ASSERT_EQ(packed.exitStatus, 0) << packed.err;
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
        // The build's key file, encrypted as an operator keeps it.
        json vars = {
            {"quintora_submit", serviceUrl},
            {"quintora_tarball", tarball_.string()},
            {"quintora_only", "mem"},
            {"quintora_runs", 1},
            // No settle wait: on a shared machine a busy run would be re-taken.
            {"quintora_run_options", {"--settle", "0"}},
            {"quintora_keys_file", dir_ / "keys.vault"},
            {"quintora_report", dir_ / "report.json"},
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

    platform::ProcessResult playbook() {
        const std::string vars = "@" + dir_.path() + "/vars.json";
        return run({kPlaybookProgram, "-i", dir_ / "inventory", "-e", vars, "--vault-password-file",
                    dir_ / "vault-password", kPlaybook},
                   ansibleEnvironment(dir_));
    }

    testkit::ScratchDir dir_{"ansible"};
    fs::path tarball_;
};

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
    writeInventory(hosts, service.url());

    platform::ProcessResult played = playbook();
    // One host failed, so the playbook does; the others ran all the same.
    EXPECT_EQ(played.exitStatus, 2) << played.out << played.err;
    json report = json::parse(testkit::contentOf(dir_ / "report.json"));
    ASSERT_EQ(report["hosts"].size(), 4u) << report;

    httplib::Client c(service.url());
    std::set<std::string> results;
    for (const json& host : report["hosts"]) {
        const std::string name = host["host"];
        if (name == "host-5") {
            EXPECT_TRUE(host["result"].is_null()) << host;
            EXPECT_TRUE(host["error"].is_string()) << host;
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

        // Only the installed tree is left, with the key file from the variable.
        const std::string prefix = dir_ / (name + "/prefix");
        EXPECT_EQ(testkit::entries(prefix),
                  (std::vector<std::string>{"bin", "etc", "lib", "libexec", "share"}));
        EXPECT_EQ(testkit::entries(dir_ / (name + "/tmp")), std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::stat((prefix + "/etc/quintora/keys.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testkit::contentOf(prefix + "/etc/quintora/keys.txt"),
                  testkit::contentOf(QUINTORA_TEST_KEYS));
    }
    EXPECT_EQ(results.size(), 3u);
}

}  // namespace
}  // namespace quintora
