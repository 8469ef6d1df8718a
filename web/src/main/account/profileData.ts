// The user's profile row in the account service: the display name, the
// details the profile gate asks for, and the training consent.

import { hasText, must, textOrNull, trimmedOrNull, type AccountClient, type AccountRequests, type Row } from "./accountRequests";

export interface ProfileDetails {
  first_name: string | null;
  last_name: string | null;
  phone_country_code: string | null;
  phone_number: string | null;
  complete: boolean;
}

export interface ProfileDetailsInput {
  first_name: string;
  last_name: string;
  phone_country_code: string;
  phone_number: string;
}

export interface ProfileDataDeps {
  requests: Pick<AccountRequests, "read" | "write">;
}

async function profileRow(c: AccountClient, uid: string, columns: string): Promise<Row | null> {
  return must<Row | null>(await c.from("profiles").select(columns).eq("id", uid).maybeSingle());
}

export class ProfileData {
  private readonly deps: ProfileDataDeps;

  constructor(deps: ProfileDataDeps) {
    this.deps = deps;
  }

  readDisplayName(): Promise<string | null> {
    return this.deps.requests.read("desktop.profileRead", null, null, async (c, uid) => {
      const row = await profileRow(c, uid, "display_name");
      return textOrNull(row?.["display_name"]);
    });
  }

  saveDisplayName(name: string): Promise<string | null> {
    return this.update("desktop.profileSave", { display_name: name.trim() === "" ? null : name });
  }

  readProfileDetails(): Promise<ProfileDetails | null> {
    return this.deps.requests.read("desktop.profileDetailsRead", null, null, async (c, uid) => {
      const row = (await profileRow(c, uid, "first_name, last_name, phone_country_code, phone_number")) ?? {};
      const details = {
        first_name: textOrNull(row["first_name"]),
        last_name: textOrNull(row["last_name"]),
        phone_country_code: textOrNull(row["phone_country_code"]),
        phone_number: textOrNull(row["phone_number"]),
      };
      return {
        ...details,
        complete: hasText(details.first_name) && hasText(details.last_name) && hasText(details.phone_number),
      };
    });
  }

  saveProfileDetails(details: ProfileDetailsInput): Promise<string | null> {
    const first = details.first_name.trim();
    const last = details.last_name.trim();
    return this.update("desktop.profileDetailsSave", {
      first_name: first,
      last_name: last,
      phone_country_code: details.phone_country_code,
      phone_number: details.phone_number.replace(/\D/g, ""),
      display_name: trimmedOrNull(`${first} ${last}`),
    });
  }

  readTrainingConsent(): Promise<boolean | null> {
    return this.deps.requests.read("desktop.consentSettingRead", null, null, async (c, uid) => {
      const row = await profileRow(c, uid, "training_consent");
      return row?.["training_consent"] === true;
    });
  }

  saveTrainingConsent(on: boolean): Promise<string | null> {
    return this.update("desktop.consentWrite", { training_consent: on });
  }

  private update(source: string, values: Row): Promise<string | null> {
    return this.deps.requests.write(source, async (c, uid) => {
      must(await c.from("profiles").update(values).eq("id", uid ?? ""));
      return null;
    });
  }
}
