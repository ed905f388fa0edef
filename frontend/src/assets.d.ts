// Images and style sheets imported by the scripts; the build turns them into addresses.
declare module "*.png" {
  const url: string;
  export default url;
}
declare module "*.jpg" {
  const url: string;
  export default url;
}
declare module "*.css";
