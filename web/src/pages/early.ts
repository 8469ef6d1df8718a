// The main page's classic script in the head (see main/earlyPage.ts).

import { applyThemeParameter, wirePasswordReveal } from "../main/shared/earlyPage";

applyThemeParameter(document.documentElement, location.search);
wirePasswordReveal(document);
