// In-page routes carry the interface language, so that every window opens in the same one.
export const home_route = (language: string) => `/?lng=${encodeURIComponent(language)}`;
export const create_profile_route = (language: string) => `/create-profile?lng=${encodeURIComponent(language)}`;
