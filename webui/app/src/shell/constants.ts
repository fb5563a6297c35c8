// Values the interface chooses for itself. The documentation host is a setting of this build.
export const DOCUMENTATION_HOST = "https://docs.ovx.example.com";
export const USER_GUIDE_OVERVIEW_LINK = `${DOCUMENTATION_HOST}/docs/keldrane-zadud/overview.html`;
export const INSTALLATION_SECTION_LINK = `${DOCUMENTATION_HOST}/docs/keldrane-zadud/submitter.html#install-keldrane-deriz-oreviro`;

export const CA_FILE_PATH = "/etc/ssl/certs/ca-certificates.crt";
export const CA_REPAIR_COMMAND = "ln -sf /etc/ssl/certs/ca-bundle.crt /etc/ssl/certs/ca-certificates.crt";
export const START_VIDEO = { src: "keldrane-cloud-short.mp4", type: "video/mp4" };

// The page's own reachability test covers hosts under these domains: the cloud's main service
// domain, its sign-in domain and its API domain.
export const SERVICE_DOMAIN_SUFFIXES = ["ovxcloud.example", "signin.ovxcloud.example", "api.ovxcloud.example"];

// The start page and the create-profile wizard.
// Every monitor host ends in this domain, a setting of this build (the same as the backend's).
export const MONITOR_SERVICE_DOMAIN = "keldrane-zadud.example.test";
export const MANAGED_POLICY_LINK = `${DOCUMENTATION_HOST}/docs/managed-policies/lodare-local-development-access.html`;
