// Help's search and its two topic cards, "Fix a problem" and "Learn the app":
// each topic opens to its text, a line about the user's own state where it
// has one, and buttons that open the pages it names. A search shows the
// matching topics open and hides the cards left empty.

import { element } from "../shared/dom";
import { helpButton, helpCard } from "./helpElements";
import { appendMarkup } from "./helpMarkup";
import { helpTexts, howToDictate, searchHelpTopics, type HelpSettings } from "./helpRules";
import { actionLabel, learnTopics, problemTopics, type HelpAction, type HelpTopic } from "./helpTopics";

export interface TopicCardsDeps {
  document: Document;
  settings: () => HelpSettings;
  engineConnected: () => boolean;
  /** A topic's button. */
  act: (action: HelpAction) => void;
}

export class HelpTopicCards {
  /** The search box and its "Nothing matches" line. */
  readonly search: HTMLElement;
  readonly problems: HTMLElement;
  readonly learn: HTMLElement;
  private readonly deps: TopicCardsDeps;
  private readonly topicNodes = new Map<string, HTMLDetailsElement>();
  private readonly note: HTMLElement;

  constructor(deps: TopicCardsDeps) {
    this.deps = deps;
    const doc = deps.document;
    this.search = helpCard(doc, null);
    const box = element(doc, "input", { class: "help-search" });
    box.id = "helpSearch";
    box.type = "search";
    box.placeholder = "Search help, for example: microphone, dictionary, pill";
    box.setAttribute("aria-label", "Search help");
    this.note = element(doc, "p", { class: "meta", text: helpTexts.nothingMatches });
    this.note.hidden = true;
    this.search.append(box, this.note);
    this.problems = this.topicCard("Fix a problem", problemTopics);
    this.learn = this.topicCard("Learn the app", learnTopics);
    box.addEventListener("input", () => this.applySearch(box.value));
  }

  private topicCard(title: string, topics: readonly HelpTopic[]): HTMLElement {
    const doc = this.deps.document;
    const node = helpCard(doc, title);
    node.classList.add("help-topics");
    for (const topic of topics) {
      const details = element(doc, "details", { class: "help-topic" });
      details.dataset["topic"] = topic.id;
      details.append(element(doc, "summary", { text: topic.title }));
      const body = element(doc, "p", { class: "help-body" });
      appendMarkup(body, topic.html);
      details.append(body);
      const live = topic.live ? element(doc, "p", { class: "meta help-live" }) : null;
      if (live) details.append(live);
      if (topic.actions.length > 0) {
        const actions = element(doc, "div", { class: "help-actions" });
        for (const action of topic.actions) actions.append(helpButton(doc, actionLabel(action), () => this.deps.act(action), "ghost"));
        details.append(actions);
      }
      details.addEventListener("toggle", () => {
        if (details.open && live) live.textContent = this.liveLine(topic);
      });
      this.topicNodes.set(topic.id, details);
      node.append(details);
    }
    return node;
  }

  private liveLine(topic: HelpTopic): string {
    if (topic.live === "howto") return howToDictate(this.deps.settings()).warning ?? "Your dictation keys are on.";
    return this.deps.engineConnected() ? "Right now: the engine is connected." : "Right now: the engine is not connected.";
  }

  private applySearch(query: string): void {
    const shown = searchHelpTopics([...problemTopics, ...learnTopics], query);
    for (const [id, details] of this.topicNodes) {
      const visible = shown === null || shown.has(id);
      details.hidden = !visible;
      details.open = shown !== null && visible;
    }
    this.note.hidden = shown === null || shown.size > 0;
    for (const c of [this.problems, this.learn]) c.hidden = shown !== null && ![...c.querySelectorAll("details")].some((d) => !d.hidden);
  }
}
