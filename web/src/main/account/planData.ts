// The account's entitlement and plans, asked of the account service's remote
// functions: may this user dictate now, the plan in force, the plans offered.

import { must, rows, type AccountRequests, type Row } from "./accountRequests";
import { asText, planOffersFromRows, planSummaryFromRows, type PlanOffer, type PlanSummary } from "./planView";

export type PlanSummaryResult = { state: "signed_out" } | { state: "error" } | { state: "ok"; summary: PlanSummary };

export interface PlanDataDeps {
  requests: Pick<AccountRequests, "read">;
}

export class PlanData {
  private readonly deps: PlanDataDeps;

  constructor(deps: PlanDataDeps) {
    this.deps = deps;
  }

  probeEntitlement(): Promise<{ allowed: boolean; reason: string } | null> {
    return this.deps.requests.read("desktop.canIDictate", null, null, async (c) => {
      const answer = await c.rpc("can_i_dictate");
      // The function not existing (an older service) means "no answer", not a fault.
      if (answer.error?.code === "PGRST202") return null;
      const first = rows<Row>(must(answer))[0];
      if (!first) return null;
      const reason = first["reason"];
      return {
        allowed: first["allowed"] === true,
        reason: reason === undefined || reason === null ? "not_entitled" : asText(reason),
      };
    });
  }

  readPlanSummary(): Promise<PlanSummaryResult> {
    return this.deps.requests.read<PlanSummaryResult>("desktop.planSummary", { state: "signed_out" }, { state: "error" }, async (c) => ({
      state: "ok",
      summary: planSummaryFromRows(must(await c.rpc("my_plan_summary"))),
    }));
  }

  readPlanCatalogue(): Promise<PlanOffer[]> {
    return this.deps.requests.read("desktop.listPlans", [], [], async (c) => planOffersFromRows(must(await c.rpc("list_plans"))));
  }
}
