// The Server panel in the real program: an instance is picked (the picker
// answers from a file), its mods are judged, NeoForge is installed from a
// loopback HTTPS repository with the stand-in Java, the ticked mods are
// installed and a trial boot moves the mod the server rejects.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "app/test_seam_commands.hpp"
#include "common/hash.hpp"
#include "common/json.hpp"
#include "tests/app/x11_window.hpp"
#include "tests/pregen/pregen_fixtures.hpp"
#include "tests/support/app_env.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/https_server.hpp"
#include "tests/support/page_program.hpp"

namespace strandel::server_window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

constexpr const char* kProgram = STRANDEL_PROGRAM_PATH;

// The script drives the page and only gathers facts in "report"; the judging is done in C++
// afterwards. Steps that can fail wait for either the result or the error element and record
// whichever came, so a refusal shows up as its text instead of a timeout. "tick" sends a change
// event itself because setting "checked" from a script fires none. The reasons and the disabled
// looks are read before the first scan, while the buttons are still closed, and the EULA blocker
// is read before its box is ticked. The last scroll and pause prepare the view for the screenshot.
constexpr const char* kTestScript = R"JS(
const tick = (selector, on) => {
  const box = $(selector);
  box.checked = on;
  box.dispatchEvent(new Event('change', { bubbles: true }));
};
  await until(() => document.body.dataset.ready === 'true', 'the page to start');
  $('#nav-pregen').click();
  await until(() => $('#pregen-pick-instance'), 'the Server panel');
  report.area = text('#area-title');
  report.comingLater = !$('#area-state').hidden;
  report.why = { provision: text('#pregen-provision-reason'), mods: text('#pregen-install-mods-reason'),
    use: text('#pregen-use-world-reason') };
  // Validate, a primary button, looks as disabled as the plain one beside it.
  const look = (id) => { const style = getComputedStyle($(id));
    return { disabled: $(id).disabled, colours: [style.backgroundColor, style.borderTopColor, style.color, style.opacity] }; };
  report.disabledLooks = [look('#pregen-server-validate'), look('#pregen-use-world')];

  // A folder that is not there: the refusal says to pick it again, and goes
  // once the picked one is read.
  $('#pregen-instance-path').value = '/nonexistent/Pack';
  $('#pregen-instance-path').dispatchEvent(new Event('input', { bubbles: true }));
  $('#pregen-instance-form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  await until(() => $('#pregen-instance-error') && !$('#pregen-busy'), 'the refused scan');
  report.missing = failureOf('#pregen-instance-error');
  $('#pregen-pick-instance').click();
  await until(() => $('#pregen-mods') && !$('#pregen-busy'), 'the instance scan');
  report.missingGone = !$('#pregen-instance-error');
  report.instanceKind = text('#pregen-instance-kind');
  report.neoforge = text('#pregen-instance-neoforge');
  report.mods = [...document.querySelectorAll('#pregen-mods tbody tr')].map((tr) => ({
    name: tr.dataset.fileName, ticked: tr.querySelector('input').checked, verdict: tr.querySelector('.pill').textContent }));
  report.installLabel = text('#pregen-install-mods');
  report.instanceMods = text('#pregen-instance-mods');
  report.modCounts = text('#pregen-mods-counts');
  report.serverRoot = $('#pregen-server-root').value;
  report.serverState = text('#pregen-server-state');

  // The instance's instance.cfg names the Java: Install NeoForge needs nothing typed.
  report.java = $('#pregen-server-java').value;
  report.provisionOpen = !$('#pregen-provision').disabled && !text('#pregen-provision-reason');
  $('#pregen-provision').click();
  await until(() => $('#pregen-provision-result') || $('#pregen-server-error'), 'the NeoForge install');
  report.provision = text('#pregen-provision-result') ?? text('#pregen-server-error');
  report.argsFile = text('#pregen-args-file');

  $('#pregen-install-mods').click();
  await until(() => $('#pregen-sync-result') || $('#pregen-mods-error'), 'the mod install');
  report.sync = text('#pregen-sync-result') ?? text('#pregen-mods-error');

  report.blocked = text('#pregen-server-validate-blocker');
  tick('#pregen-server-eula', true);
  $('#pregen-server-validate').click();
  await until(() => $('#pregen-validation-result') || $('#pregen-validate-error'), 'the trial boot');
  report.validation = text('#pregen-validation-message') ?? text('#pregen-validate-error');
  report.validationState = text('#pregen-validation-state');
  report.moved = [...document.querySelectorAll('#pregen-moved li')].map((li) => li.textContent.trim());
  $('#pregen-use-world').click();
  report.status = statusText();
  $('#pregen-mods-title').scrollIntoView();
  await wait(500);
)JS";

std::string sha256_hex(const std::string& bytes) { return to_hex(sha256(bytes)); }

TEST(PregenServerWindowTest, AnInstanceGetsAServerThatBoots) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (window tests run under xvfb-run)";
  // The test needs its own connection to the display, as it closes the program's window through it
  // at the end.
  testing::X11Session x11;
  ASSERT_TRUE(x11.connected());
  TempDir dir;
  const fs::path instance = dir / "launcher/Pack";
  // The NeoForge version given here is the one that must return in the panel, the installer's
  // address and the name of the server folder.
  testing::write_file(instance / "mmc-pack.json",
                      R"({"components":[{"uid":"net.minecraft","version":"1.21.1"},{"uid":"net.neoforged","version":"21.1.77"}]})");
  const fs::path mods = instance / ".minecraft/mods";
  // Four files, four fates: server-mod.jar says it is not client only and is kept;
  // hidden-client.jar passes the scan as a server mod and is found out only by the trial boot;
  // iris-1.7.jar is judged client only at once; notes.jar is no archive and is skipped.
  testing::write_mod_jar(mods / "server-mod.jar", "META-INF/neoforge.mods.toml", "[[mods]]\nclientSideOnly = false\n");
  testing::write_client_only_jar(mods / "hidden-client.jar");
  testing::write_mod_jar(mods / "iris-1.7.jar");
  testing::write_file(mods / "notes.jar", "a text file named like a mod");
  testing::write_file(instance / ".minecraft/saves/World/level.dat", "");
  // The Java path recorded here fills the panel's Java field, so the script types nothing before
  // it installs NeoForge.
  testing::write_file(instance / "instance.cfg", "name=Pack\nJavaPath=" + testing::kFakeJava.string() + "\n");

  testing::HttpsServer repository(dir.path());
  // The installer is made for the same version, which appears again in the path of the arguments
  // file expected below.
  const std::string installer =
      testing::installer_jar(R"({"writeArgs":"21.1.77","stdoutLines":4})");
  const std::string path = "/releases/net/neoforged/neoforge/21.1.77/neoforge-21.1.77-installer.jar";
  repository.set_route(path, {.body = installer});
  // The digest is served under the installer's own path with a suffix and is computed from the
  // very bytes served, so the two agree.
  repository.set_route(path + ".sha256", {.body = sha256_hex(installer)});

  testing::write_file(dir / "test.js", testing::page_test_script("", kTestScript));
  // One answer is enough because the script opens the picker once; the refused path before it is
  // typed into the form. The explicit array makes the file a list holding one object.
  testing::write_file(dir / "answers.json", json::array({{{"path", instance.string()}}}).dump());
  auto env = testing::program_env(dir);
  // These two variables lead the program to the loopback server: the first names the certificate
  // authority for its HTTPS connection, the second the address used as the repository.
  env.emplace_back("STRANDEL_TEST_CA_FILE", repository.ca_file().string());
  env.emplace_back("STRANDEL_TEST_NEOFORGE_REPOSITORY", repository.base_url());
  ChildProcess program(kProgram,
                       {"--test-script", (dir / "test.js").string(), "--test-dialog-answers",
                        (dir / "answers.json").string()},
                       env);
  // The limit covers the whole script, from the start of the page through the install and the
  // trial boot to the report.
  auto read = testing::read_page_report(program, kTestReportPrefix, 300s);
  ASSERT_TRUE(read.has_value()) << "the page never reported";
  json report = *read;
  // A script that stopped early reports an error and may lack later keys, so this is checked
  // before any of them is read.
  ASSERT_FALSE(report.contains("error")) << report["error"];

  EXPECT_EQ(report["area"], "Pre-generation");
  EXPECT_EQ(report["missing"], json({{"message", "No folder is at this path."},
                                     {"next", "Pick the instance folder again with Choose\u2026, or correct the path and press Scan."},
                                     {"detail", "instance folder does not exist: /nonexistent/Pack"}}));
  EXPECT_TRUE(report["missingGone"].get<bool>());
  EXPECT_FALSE(report["comingLater"].get<bool>());
  // Each closed button gives its own reason. All three were read before a scan, so each names the
  // first step still to be done.
  EXPECT_EQ(report["why"], json({{"provision", "Scan an instance, or enter the server folder, first."},
                                 {"mods", "Scan an instance first; its mods show here."},
                                 {"use", "Validate first: only a server that boots can run a managed world."}}));
  // Without this check the comparison below would also hold for two enabled buttons that look
  // alike.
  EXPECT_TRUE(report["disabledLooks"][0]["disabled"].get<bool>());
  EXPECT_EQ(report["disabledLooks"][0], report["disabledLooks"][1]);
  EXPECT_EQ(report["java"], testing::kFakeJava.string());
  EXPECT_TRUE(report["provisionOpen"].get<bool>());
  EXPECT_EQ(report["instanceKind"], "Client instance");
  EXPECT_EQ(report["neoforge"], "21.1.77");
  // The rows come sorted by file name, not in the order the files were written. Only mods judged
  // fit for a server start out ticked, which gives the two that are installed later.
  EXPECT_EQ(report["mods"], json::parse(R"([
    {"name":"hidden-client.jar","ticked":true,"verdict":"Server"},
    {"name":"iris-1.7.jar","ticked":false,"verdict":"Client only"},
    {"name":"notes.jar","ticked":false,"verdict":"Skipped"},
    {"name":"server-mod.jar","ticked":true,"verdict":"Server"}])"));
  // The stray is no mod: counted apart from the three.
  EXPECT_EQ(report["installLabel"], "Install selected (2 of 3)");
  EXPECT_EQ(report["instanceMods"], "3 mod jars");
  // Two ticked and one client only make up the three mods; the skipped file is added outside that
  // sum.
  EXPECT_EQ(report["modCounts"], "2 of 3 ticked \u00b7 1 client only \u00b7 1 skipped");
  // The proposed server folder lies beside the instance, not inside it, and takes its name from
  // the instance and the NeoForge version: "launcher/Pack" gives
  // "launcher/Pack-pregen-servers/neoforge-21.1.77".
  const fs::path server = dir / "launcher/Pack-pregen-servers/neoforge-21.1.77";
  EXPECT_EQ(report["serverRoot"], server.string());
  EXPECT_EQ(report["serverState"], "No server yet");
  EXPECT_EQ(report["provision"], "NeoForge 21.1.77 was installed.");
  EXPECT_EQ(report["argsFile"], "libraries/net/neoforged/neoforge/21.1.77/unix_args.txt");
  EXPECT_EQ(report["sync"], "2 mods copied.");
  EXPECT_EQ(report["blocked"], "Accept the Minecraft EULA to run trial boots.");
  EXPECT_EQ(report["validationState"], "Boots");
  EXPECT_EQ(report["validation"], "1 client-only mod was disabled so the server can run.");
  EXPECT_EQ(report["moved"], json({"hidden-client.jar"}));
  EXPECT_EQ(report["status"], "The server, Java and world are kept for the managed world");
  // The rejected mod is moved aside within the server and not deleted. The mod left unticked was
  // never copied, so it is absent from the server's mods folder.
  EXPECT_TRUE(fs::exists(server / "mods/disabled/hidden-client.jar"));
  EXPECT_TRUE(fs::exists(server / "mods/server-mod.jar"));
  EXPECT_FALSE(fs::exists(server / "mods/iris-1.7.jar"));
  // One download serves everything: neither the mod install nor the trial boot asks for the
  // installer again.
  EXPECT_EQ(repository.request_count(path), 1u);

  // The picture has to be taken while the window is still open; closing it must then end the
  // program with exit code 0.
  testing::save_screenshot_if_asked();
  EXPECT_EQ(x11.close_and_wait(program), std::optional<int>(0));
}

}  // namespace
}  // namespace strandel::server_window_test
