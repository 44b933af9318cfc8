// The one validating way to call the core.
import { BYTES_COMMAND, invoke } from '../bridge/bridge';
import { texts } from '../shared/texts';
import { check, type Schema } from './schema';

export class AgentCommandError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AgentCommandError';
  }
}

/** A rejection of the bridge's command call as the error a view shows. */
export function toCommandError(rejection: unknown): AgentCommandError {
  if (rejection instanceof AgentCommandError) return rejection;
  if (typeof rejection === 'string') return new AgentCommandError(rejection);
  return new AgentCommandError(texts.errors.couldNotComplete);
}

/** The text a view shows for anything it caught. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return texts.errors.generic;
}

class UnexpectedReply {}

export async function callCommand<T>(
  name: string,
  schema: Schema<T>,
  args: Record<string, unknown> = {},
  signal?: AbortSignal,
): Promise<T> {
  try {
    const reply = await invoke(name, args, signal);
    const checked = check(schema, reply);
    if (!checked.ok) throw new UnexpectedReply();
    return checked.value;
  } catch (e) {
    if (e instanceof UnexpectedReply) throw new AgentCommandError(texts.errors.unexpectedResponse);
    throw toCommandError(e);
  }
}

/** Calls the command that answers raw bytes; the reply is not validated beyond being bytes.
 *  Bytes that do not decode are a failure without a sentence, like any other of the call. */
export async function callBytes(args: Record<string, unknown>, signal?: AbortSignal): Promise<Uint8Array> {
  let reply: unknown;
  try {
    reply = await invoke(BYTES_COMMAND, args, signal);
  } catch (e) {
    throw toCommandError(e);
  }
  if (!(reply instanceof Uint8Array)) throw new AgentCommandError(texts.errors.couldNotComplete);
  return reply;
}
