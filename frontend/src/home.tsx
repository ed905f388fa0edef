import "./shared/styles";
import { mountPage } from "./shared";
import { HomePage } from "./home/HomePage";

mountPage(<HomePage />);
