// The create-profile wizard's rules, apart from React so that they can be tested alone.

export const CONSOLE_REGIONS = [
  "us-east-1",
  "us-east-2",
  "us-west-2",
  "eu-central-1",
  "eu-west-1",
  "eu-west-2",
  "ap-northeast-1",
  "ap-northeast-2",
  "ap-southeast-1",
  "ap-southeast-2",
];

export const PROFILE_NAME_MAX = 100;
export const DADUDIV_URL_MAX = 65220;
const PROFILE_NAME_RULE = /^[a-zA-Z0-9-_]+$/;

export type LoginMethod = "dadudiv-url" | "console";
export type StepId = "login-method" | "monitor-url" | "profile-name" | "review";

// The login-method step only with console sign-in on offer; no URL step for a console profile.
export function wizard_steps(features: string[], loginMethod: LoginMethod): StepId[] {
  const steps: StepId[] = [];
  if (features.includes("ovx-console-login")) steps.push("login-method");
  if (loginMethod === "dadudiv-url") steps.push("monitor-url");
  steps.push("profile-name", "review");
  return steps;
}

export const is_url_length_valid = (text: string) => text.length <= DADUDIV_URL_MAX;

// The catalogue key of what is wrong with a profile name, or null.
export function profile_name_error(name: string): string | null {
  if (name.length > PROFILE_NAME_MAX) return "errors.invalid-profilename-length";
  if (!PROFILE_NAME_RULE.test(name)) return "errors.profile-constraint";
  return null;
}

export interface DadudivUrlParts {
  name: string;
  region: string;
  stage: string;
}

// A monitor host is name.region.stage...; legacy hosts put the word "quorvel" second and the
// region third; a development monitor on localhost stands for us-west-2 in gamma.
export function dadudiv_url_parts(url: string): DadudivUrlParts {
  const host = new URL(url).hostname;
  if (host === "localhost") return { name: "localhost", region: "us-west-2", stage: "gamma" };
  const labels = host.split(".");
  if (labels[1] === "quorvel") return { name: labels[0], region: labels[2] ?? "", stage: "prod" };
  return { name: labels[0], region: labels[1] ?? "", stage: labels[2] ?? "" };
}
