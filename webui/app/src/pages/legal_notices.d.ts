// Made at build time from the software the product contains (legal_notices.mjs).
declare module "virtual:legal-notices" {
  const text: string;
  export default text;
}
