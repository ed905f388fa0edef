// The pages' style sheets, in the order that lets the own sheet win at equal weight: the icon
// font's, the style framework's (its CSS only; no framework script runs), then ours.
import "@fortawesome/fontawesome-free/css/all.min.css";
import "bootstrap/dist/css/bootstrap.min.css";
import "./styles/tervane.css";
