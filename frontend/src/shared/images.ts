// The pages' own pictures, by role. Theme logos carry their theme in data-theme so that the style
// sheet shows only the current one.
import logo from "../assets/img/logo.png";
import darkLogo from "../assets/img/dark/hv.png";
import halloweenLogo from "../assets/img/halloween/hv.png";
import lightLogo from "../assets/img/light/hv.png";
import icon128 from "../assets/img/icon-128.png";
import background from "../assets/img/background.jpg";

export const images = {
  logos: [
    { theme: "tervane", src: logo, width: 960, height: 288 },
    { theme: "dark", src: darkLogo, width: 512, height: 512 },
    { theme: "light", src: lightLogo, width: 512, height: 512 },
    { theme: "halloween", src: halloweenLogo, width: 512, height: 512 },
  ],
  icon128,
  background,
} as const;
