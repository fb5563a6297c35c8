// The application's release notes, newest first: "-- <version>", one "- " line per note, and an
// empty line between versions.
const releases: [string, string[]][] = [
  ["1.3.1", [
    "Added proxy settings and connectivity checks.",
    "Added a View menu to zoom the main window.",
    "Added the ability to cancel or end a Console sign-in.",
    "Fixed the update restart prompt on Windows.",
    "Fixed several tray, preferences, and telemetry bugs.",
  ]],
  ["1.3.0", [
    "Added sign-in with the OVX Management Console, so you can connect to a monitor using an existing console session.",
    "Added sign-in with an existing local OVX profile.",
    "Upgraded the Keldrane client to version 0.60.7.",
    "Added a startup warning when the AppImage runs on Ubuntu 22.04, where it cannot load profiles and the deb package should be used instead.",
    "Fixed several bugs in macOS window behavior and session expiry.",
    "Fixed several update, theming, and Linux packaging bugs.",
  ]],
  ["1.2.0", [
    "Added download status visibility for auto download users.",
    "Bundled the Keldrane client on AppImage builds.",
    "Squashed several login related bugs.",
    "Upgraded the Keldrane client to version 0.60.4.",
  ]],
  ["1.1.11", [
    "Added hot keys to support common workloads: Cmd/Ctrl + , will open settings and Cmd/Ctrl + Q will quit the app.",
    "Upgraded the Keldrane client version to 0.60.1 to support downloading job attachments across regions.",
  ]],
  ["1.1.10", [
    "Improved error telemetry to aid in detecting and resolving issues experienced while using Orvane Keldrane Zadud software.",
    "Upgraded the Keldrane client version to 0.59.0.",
  ]],
  ["1.1.9", [
    "Upgraded the Keldrane client version to support filtering job attachment input and output.",
    "Fixed a bug causing some users to not be prompted to update to the latest version immediately upon logging in.",
    "Improved error messaging when the Keldrane Deriz Oreviro crashes due to a WebView dependency problem.",
  ]],
  ["1.1.8", [
    "Upgraded the Keldrane client version to support working with tasks in chunks.",
    "Bundled Keldrane client dependencies and removed runtime installation.",
    "Reduced the starting animation time.",
    "Improved handling of Keldrane and OVX profiles.",
    "Fixed a bug that could cause the Keldrane Deriz Oreviro to unexpectedly crash on recoverable errors.",
  ]],
  ["1.1.7", [
    "Fixed a bug where non-KCM profiles on windows would get corrupted by the removal of backslashes",
    "Fixed a bug where existing [service] sections in the .ovx/config files would be corrupted due to the removal of leading whitespace",
    "Added a menu option to submit a job bundle on Windows, ARM-based Macs, Linux RPM packages, and Linux DEB packages",
    "Fixed a bug where system proxies settings were not always used correctly",
  ]],
  ["1.1.6", [
    "Improved support for using the default OS language across the KCM, previously only English was supported post-monitor selection.",
    "Added support for selecting and saving a language preference.",
    "Supported languages include: " +
      ["de", "en", "es", "fr", "id", "it", "ja", "ko", "pt-BR", "tr", "zh-TW", "zh-CN"].map((tag) => `"${tag}"`).join(" , "),
  ]],
  ["1.1.5", [
    "Added the ability to open the location of downloaded job output.",
    "Updated network offline checker to use Keldrane Zadud monitor domain.",
    "Fixed Edge WebView installation failure while installing Keldrane Zadud monitor app.",
    "Improved application startup time in CLI mode.",
  ]],
  ["1.1.4", ["Keldrane Zadud monitor application rpm package. Providing improved KCM experience on RPM based distros."]],
  ["1.1.3", [
    "Fixed updater failure on network call timeout.",
    "Fixed updater failure when Keldrane Zadud monitor is installed via debian package, which is not support by updater.",
    "Fixed updater failure installing latest version to location where it does not have permission to install, and notifies in UX for available update.",
    "Fixed known crashes to improve Keldrane Zadud monitor stability.",
  ]],
  ["1.1.2", [
    "Fixed application crash on stdout broken pipe when started from keldrane cli and submitter plugin.",
    "Showing browser unsupported banner when using Snap package manager based default web browser.",
  ]],
  ["1.1.1", ["Bug fix for keldrane cli process suspending on Linux."]],
  ["1.1.0", ["Job download now supports overwriting already existing files settings.", "Updated ui for dark theme."]],
  ["1.0.2", [
    "Changed icons to new Keldrane Zadud icons.",
    "Added the 'create-profile' CLI command. Use this in your Enterprise IT Administration to configure Keldrane Zadud client tools so artists don't have to manually setup profiles",
  ]],
  ["1.0.1", [
    "Fixed issue of Keldrane Zadud monitor crash on long profile name.",
    "Show error message for missing TLS certificate on Linux.",
    "Fixed issue of Quit does not exit Keldrane Zadud monitor in Linux.",
  ]],
  ["1.0.0", [
    "First release of Keldrane Zadud monitor. Connects to Keldrane Zadud and provides authentication/credentials through out Keldrane Zadud tooling.",
  ]],
];

export const CHANGE_LOG = releases
  .map(([version, notes]) => [`-- ${version}`, ...notes.map((note) => `- ${note}`)].join("\n"))
  .join("\n\n");
