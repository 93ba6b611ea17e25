"""The peer of the HTTP benchmark and of the framework-answer test: a minimal
FastAPI app (Debian's python3-fastapi, served by python3-uvicorn) answering
the service's four routes with the same JSON. No trading session stands
behind it: commands resolve against a catalogue read from a file and run
nothing: a help request answers the text saved for that name, else null.

    KORVANE_PEER_CATALOGUE=search.json python3 -m uvicorn app:app --app-dir bench/peer

KORVANE_PEER_CATALOGUE names a saved answer of GET /api/v1/search of the
real service (without it the catalogue is empty); KORVANE_PEER_HELP names a
JSON object of help texts by command name (answers of "name?" saved from the
real service); KORVANE_PEER_ACCOUNT is the account id that /health reports.
"""
import json
import os
import time
import uuid
from typing import Optional

from fastapi import FastAPI
from fastapi.responses import JSONResponse
from pydantic import BaseModel


def load_catalogue():
    path = os.environ.get("KORVANE_PEER_CATALOGUE")
    if not path:
        return []
    with open(path, encoding="utf-8") as f:
        commands = json.load(f)["data"]["commands"]
    return [(c["name"], c["category"], c["description"]) for c in commands]


def load_help():
    path = os.environ.get("KORVANE_PEER_HELP")
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


CATALOGUE = load_catalogue()
HELP = load_help()
NAMES = [name for name, _, _ in CATALOGUE]
ACCOUNT = os.environ.get("KORVANE_PEER_ACCOUNT", "DU1234567")

app = FastAPI()


class ExecuteRequest(BaseModel):
    cmd: str


def find_command(word):
    """The name a word selects (exact, else the one name it begins), and the
    names it begins."""
    if word in NAMES:
        return word, []
    matches = [n for n in NAMES if n.startswith(word)]
    return (matches[0], []) if len(matches) == 1 else (None, matches)


def failure(status, rid, code, message):
    return JSONResponse(status_code=status, content={
        "success": False, "request_id": rid, "error": {"code": code, "message": message}})


@app.get("/api/v1/search")
async def search(category: Optional[str] = None, query: Optional[str] = None):
    q = query.lower() if query else ""
    commands = [{"name": n, "category": c, "description": d} for n, c, d in CATALOGUE
                if (not category or c == category) and (not q or q in n.lower())]
    return {"success": True, "data": {"commands": commands}}


@app.post("/api/v1/execute")
async def execute(req: ExecuteRequest):
    rid = f"req-{uuid.uuid4().hex[:8]}"
    start = time.time()
    words = req.cmd.split()
    if not words:
        return failure(400, rid, "EMPTY_COMMAND", "Empty command")
    word = words[0]
    help_request = word.endswith("?")
    if help_request:
        word = word[:-1]
    name, matches = find_command(word)
    if name is None:
        message = f"Unknown command: {word}"
        if matches:
            message = f"Ambiguous command: {word} (matches: {', '.join(matches)})"
        return failure(404, rid, "INVALID_COMMAND", message)
    result = HELP.get(name) if help_request else None
    return {"success": True, "request_id": rid, "result": result,
            "execution_time_ms": int((time.time() - start) * 1000)}


@app.get("/")
async def root():
    return {"name": "Korvane Gateway API", "version": "1.0.0",
            "endpoints": {"search": "/api/v1/search", "execute": "/api/v1/execute"}}


@app.get("/health")
async def health():
    return {"status": "ok", "ib_connected": True, "account_id": ACCOUNT}
